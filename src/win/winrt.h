// The Windows Runtime: HSTRINGs, the apartment of a thread, activation by
// class name, and the interfaces of the classes the tethering platform
// uses (network information and connection profiles, Wi-Fi adapters, the
// tethering manager and its access point configuration).
//
// Result shape: every function and method returns its HRESULT and hands
// its results through out parameters, which are null (or 0) where Windows
// gives none. Each interface declares its methods in the order of its
// published function table, so a method's place in the table is its slot;
// slots the program does not call keep their place and are not served
// (they answer E_NOTIMPL). A reference handed out is the caller's: it is
// released once, on the thread that obtained it.
#pragma once

#include <cstdint>

#include "win/com.h"
#include "win/types.h"

namespace vx::win {

using UINT32 = std::uint32_t;
using INT32 = std::int32_t;
using UINT64 = std::uint64_t;
using boolean = std::uint8_t;

inline constexpr HRESULT E_ILLEGAL_STATE_CHANGE = static_cast<HRESULT>(0x8000000D);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000E);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008);
// HRESULT_FROM_WIN32(ERROR_CANCELLED): the error code of a cancelled operation.
inline constexpr HRESULT HRESULT_OPERATION_CANCELLED = static_cast<HRESULT>(0x800704C7);
// The object was closed (an asynchronous operation after Close).
inline constexpr HRESULT RO_E_CLOSED = static_cast<HRESULT>(0x80000013);

// ---- HSTRING ----------------------------------------------------------------

// An immutable UTF-16 string; null is the empty string.
struct HSTRING__;
using HSTRING = HSTRING__*;

// `length` UTF-16 units from `source` (no terminator needed). Length 0 gives
// the null handle; E_POINTER for a null `string`, or a null `source` with
// a non-zero length.
HRESULT WindowsCreateString(const char16_t* source, UINT32 length, HSTRING* string);
// Null is fine.
HRESULT WindowsDeleteString(HSTRING string);
// The string's units (terminated) and, when `length` is given, their
// number; for the null handle an empty string and 0.
const char16_t* WindowsGetStringRawBuffer(HSTRING string, UINT32* length);

// ---- Apartment and activation ----------------------------------------------

enum RO_INIT_TYPE : UINT32 {
  RO_INIT_SINGLETHREADED = 0,
  RO_INIT_MULTITHREADED = 1,
};

// Joins the calling thread to an apartment. S_FALSE when the thread is in
// that apartment already (each success needs its RoUninitialize);
// RPC_E_CHANGED_MODE when it is in the other one.
HRESULT RoInitialize(RO_INIT_TYPE init_type);
void RoUninitialize();

class IInspectable;

// The runtime classes the machine has.
inline constexpr char RuntimeClass_Windows_Networking_Connectivity_NetworkInformation[] =
    "Windows.Networking.Connectivity.NetworkInformation";
inline constexpr char RuntimeClass_Windows_Devices_WiFi_WiFiAdapter[] =
    "Windows.Devices.WiFi.WiFiAdapter";
inline constexpr char
    RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringManager[] =
        "Windows.Networking.NetworkOperators.NetworkOperatorTetheringManager";
inline constexpr char
    RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringAccessPointConfiguration
        [] = "Windows.Networking.NetworkOperators.NetworkOperatorTetheringAccessPointConfiguration";

// The factory of a runtime class for `iid` (its statics). REGDB_E_CLASSNOTREG
// for a class the machine does not have, E_NOINTERFACE for an interface
// its factory lacks, CO_E_NOTINITIALIZED outside an apartment.
HRESULT RoGetActivationFactory(HSTRING activatable_class_id, const IID& iid, void** factory);
// A new instance of a runtime class, as IInspectable.
HRESULT RoActivateInstance(HSTRING activatable_class_id, IInspectable** instance);

// ---- Base interfaces -------------------------------------------------------

enum TrustLevel : INT32 { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
inline constexpr IID IID_IInspectable = {
    0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}: callable from any thread.
inline constexpr IID IID_IAgileObject = {
    0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
// {00000036-0000-0000-C000-000000000046}
inline constexpr IID IID_IAsyncInfo = {
    0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IInspectable : public IUnknown {
 public:
  virtual HRESULT GetIids(ULONG* iid_count, IID** iids) = 0;     // 3
  virtual HRESULT GetRuntimeClassName(HSTRING* class_name) = 0;  // 4
  virtual HRESULT GetTrustLevel(TrustLevel* trust_level) = 0;    // 5

 protected:
  ~IInspectable() = default;
};

struct EventRegistrationToken {
  std::int64_t value = 0;
};

// ---- Asynchronous operations -------------------------------------------------

enum AsyncStatus : INT32 {
  Started = 0,
  Completed = 1,
  Canceled = 2,
  Error = 3,
};

// The state of any asynchronous operation, queried from the operation.
class IAsyncInfo : public IInspectable {
 public:
  virtual HRESULT get_Id(UINT32* id) = 0;               // 6
  virtual HRESULT get_Status(AsyncStatus* status) = 0;  // 7
  // S_OK while started or completed; the failure of an operation in Error
  // (which may be any value, 0 too); the cancellation's code once cancelled.
  virtual HRESULT get_ErrorCode(HRESULT* error_code) = 0;  // 8
  // Asks the operation to stop; it may still complete.
  virtual HRESULT Cancel() = 0;  // 9
  // Afterwards every call but IUnknown's answers E_ILLEGAL_METHOD_CALL;
  // E_ILLEGAL_STATE_CHANGE while the operation is still started.
  virtual HRESULT Close() = 0;  // 10

 protected:
  ~IAsyncInfo() = default;
};

// An operation with a result of type T (an interface pointer or an
// enumeration). GetResults answers E_ILLEGAL_METHOD_CALL before the
// operation completed.
template <class T>
class IAsyncOperation : public IInspectable {
 public:
  virtual HRESULT put_Completed(IUnknown* handler) = 0;   // 6
  virtual HRESULT get_Completed(IUnknown** handler) = 0;  // 7
  virtual HRESULT GetResults(T* results) = 0;             // 8

 protected:
  ~IAsyncOperation() = default;
};

class IAsyncAction : public IInspectable {
 public:
  virtual HRESULT put_Completed(IUnknown* handler) = 0;   // 6
  virtual HRESULT get_Completed(IUnknown** handler) = 0;  // 7
  virtual HRESULT GetResults() = 0;                       // 8

 protected:
  ~IAsyncAction() = default;
};

// A read-only list. GetAt past the end gives E_BOUNDS.
inline constexpr HRESULT E_BOUNDS = static_cast<HRESULT>(0x8000000B);
template <class T>
class IVectorView : public IInspectable {
 public:
  virtual HRESULT GetAt(UINT32 index, T* item) = 0;                                      // 6
  virtual HRESULT get_Size(UINT32* size) = 0;                                            // 7
  virtual HRESULT IndexOf(T value, UINT32* index, boolean* found) = 0;                   // 8
  virtual HRESULT GetMany(UINT32 start, UINT32 capacity, T* items, UINT32* actual) = 0;  // 9

 protected:
  ~IVectorView() = default;
};

// ---- Network information -----------------------------------------------------

enum NetworkConnectivityLevel : INT32 {
  NetworkConnectivityLevel_None = 0,
  NetworkConnectivityLevel_LocalAccess = 1,
  NetworkConnectivityLevel_ConstrainedInternetAccess = 2,
  NetworkConnectivityLevel_InternetAccess = 3,
};

class INetworkAdapter : public IInspectable {
 public:
  virtual HRESULT get_OutboundMaxBitsPerSecond(UINT64* value) = 0;  // 6
  virtual HRESULT get_InboundMaxBitsPerSecond(UINT64* value) = 0;   // 7
  virtual HRESULT get_IanaInterfaceType(UINT32* value) = 0;         // 8
  virtual HRESULT get_NetworkItem(IInspectable** value) = 0;        // 9
  virtual HRESULT get_NetworkAdapterId(GUID* value) = 0;            // 10

 protected:
  ~INetworkAdapter() = default;
};

class IConnectionProfile : public IInspectable {
 public:
  virtual HRESULT get_ProfileName(HSTRING* value) = 0;                               // 6
  virtual HRESULT GetNetworkConnectivityLevel(NetworkConnectivityLevel* value) = 0;  // 7
  virtual HRESULT GetNetworkNames(IInspectable** value) = 0;                         // 8
  virtual HRESULT GetConnectionCost(IInspectable** value) = 0;                       // 9
  virtual HRESULT GetDataPlanStatus(IInspectable** value) = 0;                       // 10
  // Null for a profile without a network adapter.
  virtual HRESULT get_NetworkAdapter(INetworkAdapter** value) = 0;  // 11

 protected:
  ~IConnectionProfile() = default;
};

// The delegate Windows calls on a network status change: IUnknown's three
// entries, then Invoke.
class INetworkStatusChangedEventHandler : public IUnknown {
 public:
  virtual HRESULT Invoke(IInspectable* sender) = 0;  // 3

 protected:
  ~INetworkStatusChangedEventHandler() = default;
};

// {71BA143F-598E-49D0-84EB-8FEBAEDCC195}
inline constexpr IID IID_INetworkStatusChangedEventHandler = {
    0x71BA143F, 0x598E, 0x49D0, {0x84, 0xEB, 0x8F, 0xEB, 0xAE, 0xDC, 0xC1, 0x95}};

// {5074F851-950D-4165-9C15-365619481EEA}
inline constexpr IID IID_INetworkInformationStatics = {
    0x5074F851, 0x950D, 0x4165, {0x9C, 0x15, 0x36, 0x56, 0x19, 0x48, 0x1E, 0xEA}};

class INetworkInformationStatics : public IInspectable {
 public:
  // Null when there is no profile list.
  virtual HRESULT GetConnectionProfiles(IVectorView<IConnectionProfile*>** value) = 0;  // 6
  // Null when no profile holds the Internet connection.
  virtual HRESULT GetInternetConnectionProfile(IConnectionProfile** value) = 0;             // 7
  virtual HRESULT GetLanIdentifiers(IInspectable** value) = 0;                              // 8
  virtual HRESULT GetHostNames(IInspectable** value) = 0;                                   // 9
  virtual HRESULT GetProxyConfigurationAsync(IInspectable* uri, IInspectable** value) = 0;  // 10
  virtual HRESULT GetSortedEndpointPairs(IInspectable* pairs, UINT32 options,
                                         IInspectable** value) = 0;  // 11
  virtual HRESULT add_NetworkStatusChanged(INetworkStatusChangedEventHandler* handler,
                                           EventRegistrationToken* token) = 0;    // 12
  virtual HRESULT remove_NetworkStatusChanged(EventRegistrationToken token) = 0;  // 13

 protected:
  ~INetworkInformationStatics() = default;
};

// ---- Wi-Fi adapters ----------------------------------------------------------

enum WiFiAccessStatus : INT32 {
  WiFiAccessStatus_Unspecified = 0,
  WiFiAccessStatus_Allowed = 1,
  WiFiAccessStatus_DeniedByUser = 2,
  WiFiAccessStatus_DeniedBySystem = 3,
};

class IWiFiAdapter : public IInspectable {
 public:
  // Null for an adapter without a network adapter.
  virtual HRESULT get_NetworkAdapter(INetworkAdapter** value) = 0;  // 6

 protected:
  ~IWiFiAdapter() = default;
};

// {DA25FDDD-D24C-43E3-AABD-C4659F730F99}
inline constexpr IID IID_IWiFiAdapterStatics = {
    0xDA25FDDD, 0xD24C, 0x43E3, {0xAA, 0xBD, 0xC4, 0x65, 0x9F, 0x73, 0x0F, 0x99}};

class IWiFiAdapterStatics : public IInspectable {
 public:
  virtual HRESULT FindAllAdaptersAsync(
      IAsyncOperation<IVectorView<IWiFiAdapter*>*>** operation) = 0;                      // 6
  virtual HRESULT GetDeviceSelector(HSTRING* selector) = 0;                               // 7
  virtual HRESULT FromIdAsync(HSTRING device_id, IInspectable** operation) = 0;           // 8
  virtual HRESULT RequestAccessAsync(IAsyncOperation<WiFiAccessStatus>** operation) = 0;  // 9

 protected:
  ~IWiFiAdapterStatics() = default;
};

// ---- Tethering -----------------------------------------------------------------

enum TetheringCapability : INT32 {
  TetheringCapability_Enabled = 0,
  TetheringCapability_DisabledByGroupPolicy = 1,
  TetheringCapability_DisabledByHardwareLimitation = 2,
  TetheringCapability_DisabledByOperator = 3,
  TetheringCapability_DisabledBySku = 4,
  TetheringCapability_DisabledByRequiredAppNotInstalled = 5,
  TetheringCapability_DisabledDueToUnknownCause = 6,
  TetheringCapability_DisabledBySystemCapability = 7,
};

enum TetheringOperationalState : INT32 {
  TetheringOperationalState_Unknown = 0,
  TetheringOperationalState_On = 1,
  TetheringOperationalState_Off = 2,
  TetheringOperationalState_InTransition = 3,
};

enum TetheringOperationStatus : INT32 {
  TetheringOperationStatus_Success = 0,
  TetheringOperationStatus_Unknown = 1,
  TetheringOperationStatus_MobileBroadbandDeviceOff = 2,
  TetheringOperationStatus_WiFiDeviceOff = 3,
  TetheringOperationStatus_EntitlementCheckTimeout = 4,
  TetheringOperationStatus_EntitlementCheckFailure = 5,
  TetheringOperationStatus_OperationInProgress = 6,
  TetheringOperationStatus_BluetoothDeviceOff = 7,
  TetheringOperationStatus_NetworkLimitedConnectivity = 8,
  TetheringOperationStatus_AlreadyOn = 9,
  TetheringOperationStatus_RadioRestriction = 10,
  TetheringOperationStatus_BandInterference = 11,
};

enum TetheringWiFiBand : INT32 {
  TetheringWiFiBand_Auto = 0,
  TetheringWiFiBand_TwoPointFourGigahertz = 1,
  TetheringWiFiBand_FiveGigahertz = 2,
};

class INetworkOperatorTetheringOperationResult : public IInspectable {
 public:
  virtual HRESULT get_Status(TetheringOperationStatus* value) = 0;  // 6
  // Null when Windows has nothing to add.
  virtual HRESULT get_AdditionalErrorMessage(HSTRING* value) = 0;  // 7

 protected:
  ~INetworkOperatorTetheringOperationResult() = default;
};

// {0BCC0284-412E-403D-ACC6-B757E34774A4}
inline constexpr IID IID_INetworkOperatorTetheringAccessPointConfiguration = {
    0x0BCC0284, 0x412E, 0x403D, {0xAC, 0xC6, 0xB7, 0x57, 0xE3, 0x47, 0x74, 0xA4}};

class INetworkOperatorTetheringAccessPointConfiguration : public IInspectable {
 public:
  virtual HRESULT get_Ssid(HSTRING* value) = 0;        // 6
  virtual HRESULT put_Ssid(HSTRING value) = 0;         // 7
  virtual HRESULT get_Passphrase(HSTRING* value) = 0;  // 8
  virtual HRESULT put_Passphrase(HSTRING value) = 0;   // 9

 protected:
  ~INetworkOperatorTetheringAccessPointConfiguration() = default;
};

// {B1809142-7238-59A0-928B-74AB46FD64B6}: the band, on builds that have it.
inline constexpr IID IID_INetworkOperatorTetheringAccessPointConfiguration2 = {
    0xB1809142, 0x7238, 0x59A0, {0x92, 0x8B, 0x74, 0xAB, 0x46, 0xFD, 0x64, 0xB6}};

class INetworkOperatorTetheringAccessPointConfiguration2 : public IInspectable {
 public:
  virtual HRESULT IsBandSupported(TetheringWiFiBand band, boolean* result) = 0;                // 6
  virtual HRESULT IsBandSupportedAsync(TetheringWiFiBand band, IInspectable** operation) = 0;  // 7
  virtual HRESULT get_Band(TetheringWiFiBand* value) = 0;                                      // 8
  virtual HRESULT put_Band(TetheringWiFiBand value) = 0;                                       // 9

 protected:
  ~INetworkOperatorTetheringAccessPointConfiguration2() = default;
};

class INetworkOperatorTetheringClient : public IInspectable {
 public:
  virtual HRESULT get_MacAddress(HSTRING* value) = 0;       // 6
  virtual HRESULT get_HostNames(IInspectable** value) = 0;  // 7

 protected:
  ~INetworkOperatorTetheringClient() = default;
};

// {91B14016-8DCA-4225-BBED-EEF8B8D718D7}
inline constexpr IID IID_INetworkOperatorTetheringClientManager = {
    0x91B14016, 0x8DCA, 0x4225, {0xBB, 0xED, 0xEE, 0xF8, 0xB8, 0xD7, 0x18, 0xD7}};

class INetworkOperatorTetheringClientManager : public IInspectable {
 public:
  virtual HRESULT GetTetheringClients(
      IVectorView<INetworkOperatorTetheringClient*>** value) = 0;  // 6

 protected:
  ~INetworkOperatorTetheringClientManager() = default;
};

// {D45A8DA0-0E86-4D98-8BA4-DD70D4B764D3}
inline constexpr IID IID_INetworkOperatorTetheringManager = {
    0xD45A8DA0, 0x0E86, 0x4D98, {0x8B, 0xA4, 0xDD, 0x70, 0xD4, 0xB7, 0x64, 0xD3}};

class INetworkOperatorTetheringManager : public IInspectable {
 public:
  virtual HRESULT get_MaxClientCount(UINT32* value) = 0;                                // 6
  virtual HRESULT get_ClientCount(UINT32* value) = 0;                                   // 7
  virtual HRESULT get_TetheringOperationalState(TetheringOperationalState* value) = 0;  // 8
  virtual HRESULT GetCurrentAccessPointConfiguration(
      INetworkOperatorTetheringAccessPointConfiguration** configuration) = 0;  // 9
  virtual HRESULT ConfigureAccessPointAsync(
      INetworkOperatorTetheringAccessPointConfiguration* configuration,
      IAsyncAction** action) = 0;  // 10
  virtual HRESULT StartTetheringAsync(
      IAsyncOperation<INetworkOperatorTetheringOperationResult*>** operation) = 0;  // 11
  virtual HRESULT StopTetheringAsync(
      IAsyncOperation<INetworkOperatorTetheringOperationResult*>** operation) = 0;  // 12

 protected:
  ~INetworkOperatorTetheringManager() = default;
};

// {5B235412-35F0-49E7-9B08-16D278FBAA42}
inline constexpr IID IID_INetworkOperatorTetheringManagerStatics2 = {
    0x5B235412, 0x35F0, 0x49E7, {0x9B, 0x08, 0x16, 0xD2, 0x78, 0xFB, 0xAA, 0x42}};

class INetworkOperatorTetheringManagerStatics2 : public IInspectable {
 public:
  virtual HRESULT GetTetheringCapabilityFromConnectionProfile(IConnectionProfile* profile,
                                                              TetheringCapability* value) = 0;  // 6
  virtual HRESULT CreateFromConnectionProfile(IConnectionProfile* profile,
                                              INetworkOperatorTetheringManager** value) = 0;  // 7

 protected:
  ~INetworkOperatorTetheringManagerStatics2() = default;
};

// {8FDAADB6-4AF9-4F21-9B58-D53E9F24231E}
inline constexpr IID IID_INetworkOperatorTetheringManagerStatics3 = {
    0x8FDAADB6, 0x4AF9, 0x4F21, {0x9B, 0x58, 0xD5, 0x3E, 0x9F, 0x24, 0x23, 0x1E}};

class INetworkOperatorTetheringManagerStatics3 : public IInspectable {
 public:
  virtual HRESULT CreateFromConnectionProfileWithTargetAdapter(
      IConnectionProfile* profile, INetworkAdapter* adapter,
      INetworkOperatorTetheringManager** value) = 0;  // 6

 protected:
  ~INetworkOperatorTetheringManagerStatics3() = default;
};

}  // namespace vx::win
