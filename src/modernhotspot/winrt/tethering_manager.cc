/*
 * Wraps the COM calls on the tethering manager so that callers get results and errors instead of
 * HRESULTs and raw pointers. CreateManager makes the object, and the other functions borrow it for
 * single reads. SnapshotManager combines several of those reads with identity facts its caller
 * already holds. ReadOperationResult serves finished start and stop operations alike, with the
 * name telling their errors apart.
 */
#include "modernhotspot/winrt/tethering_manager.h"

#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/additional_error_class.h"
#include "modernhotspot/winrt/hstring.h"
#include "modernhotspot/winrt/query_interface.h"

namespace vx::modernhotspot::winrt {

Result<Ref<Manager>> CreateManager(const Context& ctx, win::IConnectionProfile* profile,
                                   win::INetworkAdapter* adapter) {
  auto statics = ActivationFactory<win::INetworkOperatorTetheringManagerStatics3>(
      ctx, win::RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringManager,
      win::IID_INetworkOperatorTetheringManagerStatics3);
  if (!statics.ok()) return statics.error();
  Ref<Manager> made;
  if (Error err = ErrorForHR(
          "Tethering.CreateFromConnectionProfileWithTargetAdapter",
          (*statics)->CreateFromConnectionProfileWithTargetAdapter(profile, adapter, made.out()))) {
    return err;
  }
  // A success code alone does not prove an object was handed out, and the query below needs one to
  // call.
  if (!made) {
    return MakeError("abi_null", "CreateFromConnectionProfileWithTargetAdapter 返回空 manager");
  }
  // The query yields a reference of its own, so the result outlives the local one that goes at
  // return.
  return QueryInterface<Manager>(made.get(), win::IID_INetworkOperatorTetheringManager,
                                 "TetheringManager");
}

Result<std::int32_t> ManagerState(Manager* manager) {
  win::TetheringOperationalState state = win::TetheringOperationalState_Unknown;
  if (Error err = ErrorForHR("TetheringManager.TetheringOperationalState",
                             manager->get_TetheringOperationalState(&state))) {
    return err;
  }
  return static_cast<std::int32_t>(state);
}

Result<Ref<AccessPointConfiguration>> ManagerConfiguration(Manager* manager) {
  Ref<AccessPointConfiguration> configuration;
  if (Error err = ErrorForHR("TetheringManager.GetCurrentAccessPointConfiguration",
                             manager->GetCurrentAccessPointConfiguration(configuration.out()))) {
    return err;
  }
  if (!configuration) return MakeError("abi_null", "GetCurrentAccessPointConfiguration 返回空配置");
  return configuration;
}

Result<std::string> ManagerSSID(Manager* manager) {
  auto configuration = ManagerConfiguration(manager);
  if (!configuration.ok()) return configuration.error();
  win::HSTRING ssid = nullptr;
  win::HRESULT hr = (*configuration)->get_Ssid(&ssid);
  // Consumed before the HRESULT is examined, so a string handed out together with a failure is not
  // left behind.
  std::string text = ConsumeHString(ssid);
  if (Error err = ErrorForHR("AccessPointConfiguration.Ssid", hr)) return err;
  return text;
}

// The reads are separate calls, so the state, SSID and client count may belong to slightly
// different moments. The first failure ends it, and no partial snapshot is returned. The GUIDs and
// match counts are copied from the arguments and not measured again.
Result<NativeSnapshot> SnapshotManager(Manager* manager, int profile_match_count,
                                       int wifi_match_count, const win::GUID& profile_guid,
                                       const win::GUID& wifi_guid) {
  Result<std::int32_t> state = ManagerState(manager);
  if (!state.ok()) return state.error();
  Result<std::string> ssid = ManagerSSID(manager);
  if (!ssid.ok()) return ssid.error();
  win::UINT32 clients = 0;
  if (Error err = ErrorForHR("TetheringManager.ClientCount", manager->get_ClientCount(&clients))) {
    return err;
  }
  NativeSnapshot snapshot;
  snapshot.state = *state;
  snapshot.ssid = std::move(*ssid);
  snapshot.profile_guid = profile_guid;
  snapshot.wifi_guid = wifi_guid;
  snapshot.client_count = clients;
  snapshot.profile_match_count = profile_match_count;
  snapshot.wifi_match_count = wifi_match_count;
  return snapshot;
}

// The outcome is a partial record, so callers must look at the error as well as the status. If the
// status reads 0 and the message then fails, the record holds status 0 beside an error. If the
// status itself cannot be read, it stays -1.
OperationResultRead ReadOperationResult(win::INetworkOperatorTetheringOperationResult* result,
                                        std::string_view name) {
  OperationResultRead out;
  win::TetheringOperationStatus status = win::TetheringOperationStatus_Unknown;
  if (Error err = ErrorForHR(StrCat(name, ".Status"), result->get_Status(&status))) {
    out.err = err;
    return out;
  }
  out.status = static_cast<std::int32_t>(status);
  win::HSTRING message = nullptr;
  win::HRESULT hr = result->get_AdditionalErrorMessage(&message);
  std::string text = ConsumeHString(message);
  if (Error err = ErrorForHR(StrCat(name, ".AdditionalErrorMessage"), hr)) {
    out.err = err;
    return out;
  }
  // Only the class leaves this function; the message text is dropped here and does not reach a
  // trace.
  out.additional_error_class = ClassifyAdditionalError(text);
  return out;
}

}  // namespace vx::modernhotspot::winrt
