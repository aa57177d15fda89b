// Internet Connection Sharing through the HNetCfg objects: the sharing
// manager ("HNetCfg.HNetShare", a dual interface: its properties also answer
// through IDispatch), the network connections it lists and each one's
// sharing configuration. The firewall objects ("HNetCfg.FwPolicy2",
// "HNetCfg.FWRule") are used through IDispatch alone. Methods return the
// HRESULT Windows returns.
#pragma once

#include "win/com.h"
#include "win/guid.h"
#include "win/oleauto.h"

namespace vx::win {

// {C08956A2-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetConnection = {
    0xC08956A2, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {F4277C95-CE5B-463D-8167-5662D9BCAA72}
inline constexpr IID IID_INetConnectionProps = {
    0xF4277C95, 0xCE5B, 0x463D, {0x81, 0x67, 0x56, 0x62, 0xD9, 0xBC, 0xAA, 0x72}};
// {C08956B6-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetSharingConfiguration = {
    0xC08956B6, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C08956B7-1CD3-11D1-B1C5-00805FC1270E}
inline constexpr IID IID_INetSharingManager = {
    0xC08956B7, 0x1CD3, 0x11D1, {0xB1, 0xC5, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

enum SHARINGCONNECTIONTYPE : int {
  ICSSHARINGTYPE_PUBLIC = 0,
  ICSSHARINGTYPE_PRIVATE = 1,
};

// One network connection; the sharing manager's element type.
class INetConnection : public IUnknown {
 protected:
  ~INetConnection() = default;
};

// What a connection is called. Texts are BSTRs for the caller to free.
class INetConnectionProps : public IUnknown {
 public:
  // "{GUID}" of the adapter, in capitals.
  virtual HRESULT get_Guid(BSTR* guid) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_DeviceName(BSTR* device) = 0;

 protected:
  ~INetConnectionProps() = default;
};

class INetSharingConfiguration : public IUnknown {
 public:
  virtual HRESULT get_SharingEnabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT get_SharingConnectionType(SHARINGCONNECTIONTYPE* type) = 0;
  virtual HRESULT EnableSharing(SHARINGCONNECTIONTYPE type) = 0;
  virtual HRESULT DisableSharing() = 0;

 protected:
  ~INetSharingConfiguration() = default;
};

// Its IDispatch answers the properties "SharingInstalled" (VT_BOOL) and
// "EnumEveryConnection" (VT_DISPATCH: a collection whose _NewEnum yields
// VT_UNKNOWN connections).
class INetSharingManager : public IDispatch {
 public:
  virtual HRESULT get_SharingInstalled(VARIANT_BOOL* installed) = 0;
  virtual HRESULT get_INetSharingConfigurationForINetConnection(
      INetConnection* connection, INetSharingConfiguration** configuration) = 0;
  virtual HRESULT get_NetConnectionProps(INetConnection* connection,
                                         INetConnectionProps** props) = 0;

 protected:
  ~INetSharingManager() = default;
};

}  // namespace vx::win
