// NetworkInformation: the machine's connection profiles.
#include "win/sim/winrt/connection_profiles.h"
#include "win/sim/winrt/factories.h"
#include "win/sim/winrt/network_status_events.h"
#include "win/sim/winrt/vector_view.h"

namespace vx::win::sim {
namespace {

using ProfileList = IVectorView<IConnectionProfile*>;

// Makes a new object from a copy of the facts, so two reads of the same profile give distinct
// objects. It serves both the list's view and the single Internet profile.
IConnectionProfile* MakeProfile(const ProfileFacts& facts) {
  return HandOut<ConnectionProfileObject, IConnectionProfile>(facts);
}

// The statics hold no data of their own: profiles are read from the machine on each call, and the
// status handlers are kept by the functions that add and remove them.
class NetworkInformationStatics final
    : public Object<NetworkInformationStatics, INetworkInformationStatics> {
 public:
  NetworkInformationStatics()
      : Object(RuntimeClass_Windows_Networking_Connectivity_NetworkInformation) {}

  void* Find(const IID& iid) {
    return iid == IID_INetworkInformationStatics ? static_cast<INetworkInformationStatics*>(this)
                                                 : nullptr;
  }

  HRESULT GetConnectionProfiles(ProfileList** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, "NetworkInformation.GetConnectionProfiles");
    if (call.hr != S_OK) return call.hr;
    ProfilesNow now;
    // Unreadable state gives E_FAIL with a null list. On success the facts move into the view
    // together with MakeProfile, so the list is a snapshot that later network changes leave alone.
    if (!ReadConnectionProfiles(call.session.machine(), &now)) return E_FAIL;
    *value = HandOut<VectorView<ProfileFacts, IConnectionProfile*>, ProfileList>(
        "ConnectionProfiles", std::move(now.listed), &MakeProfile);
    return S_OK;
  }

  HRESULT GetInternetConnectionProfile(IConnectionProfile** value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    RuntimeCall call = BeginRuntimeCall(this, "NetworkInformation.GetInternetConnectionProfile");
    if (call.hr != S_OK) return call.hr;
    ProfilesNow now;
    if (!ReadConnectionProfiles(call.session.machine(), &now)) return E_FAIL;
    // Having no Internet profile is not an error: the call answers S_OK and leaves the pointer
    // null, so callers must test it as well as the result.
    if (now.internet) *value = MakeProfile(*now.internet);
    return S_OK;
  }

  HRESULT GetLanIdentifiers(IInspectable**) override { return E_NOTIMPL; }
  HRESULT GetHostNames(IInspectable**) override { return E_NOTIMPL; }
  HRESULT GetProxyConfigurationAsync(IInspectable*, IInspectable**) override { return E_NOTIMPL; }
  HRESULT GetSortedEndpointPairs(IInspectable*, UINT32, IInspectable**) override {
    return E_NOTIMPL;
  }
  HRESULT add_NetworkStatusChanged(INetworkStatusChangedEventHandler* handler,
                                   EventRegistrationToken* token) override {
    if (token == nullptr) return E_POINTER;
    // Cleared first, so a refused call leaves a token of 0.
    token->value = 0;
    {
      // The call's session ends before the registration takes its own.
      RuntimeCall call = BeginRuntimeCall(this, "NetworkInformation.add_NetworkStatusChanged");
      if (call.hr != S_OK) return call.hr;
    }
    return AddNetworkStatusChanged(handler, token);
  }
  HRESULT remove_NetworkStatusChanged(EventRegistrationToken token) override {
    {
      // Scoped so that its session is over before the removal runs, as in
      // add_NetworkStatusChanged.
      RuntimeCall call = BeginRuntimeCall(this, "NetworkInformation.remove_NetworkStatusChanged");
      if (call.hr != S_OK) return call.hr;
    }
    return RemoveNetworkStatusChanged(token);
  }
};

}  // namespace

// Makes new statics for each request and lets QueryInterface decide whether the IID is served.
HRESULT NetworkInformationFactory(const IID& iid, void** out) {
  auto* statics = HandOut<NetworkInformationStatics, INetworkInformationStatics>();
  HRESULT hr = statics->QueryInterface(iid, out);
  // Drops the reference HandOut gave. After a successful query the caller's reference keeps the
  // object alive; after a failed one nothing else holds it, and this release lets it go. It must
  // come after the query, which still needs the object.
  statics->Release();
  return hr;
}

}  // namespace vx::win::sim
