/*
 * Starts the hotspot and proves that it runs as requested, recording each stage in a trace that is
 * returned on success and failure alike. StartNative inspects the profile and adapter, refuses
 * unsuitable conditions, creates the manager, configures it and issues the start. After a
 * successful start it checks band, state, SSID and identities, and a failed check stops the
 * hotspot again through StopManagerWithTimeout. The order matters: up to the start call a failure
 * needs no stop, while the later checks go through the rollback.
 */
#include "modernhotspot/winrt/tethering_start.h"

#include <chrono>

#include "base/strcat.h"
#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/activation.h"
#include "modernhotspot/winrt/async_wait.h"
#include "modernhotspot/winrt/band_configuration.h"
#include "modernhotspot/winrt/hstring.h"
#include "modernhotspot/winrt/name_tables.h"
#include "modernhotspot/winrt/native_failure.h"
#include "modernhotspot/winrt/native_inspection.h"
#include "modernhotspot/winrt/pre_environment.h"
#include "modernhotspot/winrt/query_interface.h"

namespace vx::modernhotspot::winrt {
namespace {

using OperationResult = win::INetworkOperatorTetheringOperationResult;

constexpr char kStartLabel[] = "TetheringManager.StartTetheringAsync";
constexpr char kRollbackLabel[] = "TetheringManager.RollbackStopTetheringAsync";

std::int64_t MillisSince(SteadyTime t) {
  // The cast truncates, so 1.9 ms reads as 1. The steady clock keeps the figure free of system
  // time changes.
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

}  // namespace

// Fills in the "not known" answers up front, so a start that ends early still returns a complete
// trace. Whatever a stage did not reach keeps these values, such as status code -1 for a result
// never read.
WinRTOperationTrace InitialStartTrace(std::uint64_t generation) {
  WinRTOperationTrace t;
  t.operation_generation = generation;
  t.pre.tethering_state = kStateUnknown;
  t.pre.radio_state = kRadioUnknown;
  t.pre.wifi_access = "unknown";
  t.pre.capability = kCapabilityUnknown;
  t.pre.band_readback = kBandUnknown;
  t.pre.ics_state = "unknown";
  t.pre.profile_source = kProfileSourceNone;
  t.pre.requested_band = kBand24GHz;
  t.result.status = kWinRTStatusStatusUnavailable;
  t.result.status_code = -1;
  t.result.hresult_family = kFamilyNone;
  t.result.additional_error_class = kErrorClassNone;
  t.result.action = kActionNone;
  t.result.failure_layer = kLayerEnum;
  return t;
}

// Band, SSID and passphrase are set on a fresh configuration object, which the manager receives in
// one asynchronous call. An error before that call leaves the manager's own configuration
// untouched.
Error ConfigureManager(const Context& ctx, const Timing& timing, Manager* manager,
                       std::string_view ssid, std::string_view passphrase) {
  auto instance = ActivateInstance(
      win::
          RuntimeClass_Windows_Networking_NetworkOperators_NetworkOperatorTetheringAccessPointConfiguration);
  if (!instance.ok()) return instance.error();
  auto configuration = QueryInterface<AccessPointConfiguration>(
      instance->get(), win::IID_INetworkOperatorTetheringAccessPointConfiguration,
      "AccessPointConfiguration");
  // The queried interface holds its own reference, so the activation's one can go now, whether or
  // not the query succeeded.
  instance->reset();
  if (!configuration.ok()) return configuration.error();
  {
    // The inner scope drops the band interface before the rest goes on. A band that cannot be set
    // ends the work before any credentials are written.
    Result<NativeBandConfiguration> band = QueryBandConfiguration(configuration->get());
    if (!band.ok()) return band.error();
    if (Error err = ConfigureRequiredBand(*band)) return err;
  }
  Result<HString> ssid_text = CreateHString(ssid);
  if (!ssid_text.ok()) return ssid_text.error();
  if (Error err = ErrorForHR("AccessPointConfiguration.SetSsid",
                             (*configuration)->put_Ssid(ssid_text->get()))) {
    return err;
  }
  Result<HString> pass_text = CreateHString(passphrase);
  if (!pass_text.ok()) return pass_text.error();
  if (Error err = ErrorForHR("AccessPointConfiguration.SetPassphrase",
                             (*configuration)->put_Passphrase(pass_text->get()))) {
    return err;
  }
  Ref<win::IAsyncAction> action;
  if (Error err =
          ErrorForHR("TetheringManager.ConfigureAccessPointAsync",
                     manager->ConfigureAccessPointAsync(configuration->get(), action.out()))) {
    return err;
  }
  // Without this check a success code with no operation would send a null pointer into the wait.
  if (!action) return MakeError("abi_null", "ConfigureAccessPointAsync 返回空操作");
  if (Error err = AwaitAction(ctx, action.get(), "TetheringManager.ConfigureAccessPointAsync",
                              timing.cancel_grace)) {
    return err;
  }
  // Reads the band back from the manager, after the wait, because the local object would only show
  // what was just written to it.
  return VerifyManagerRequiredBand(manager);
}

// Takes a snapshot as proof only if every point holds; the first mismatch decides the message. The
// SSID is compared exactly, with no folding of case.
Error VerifyStartSnapshot(const NativeSnapshot& snapshot, const NativeRequest& request) {
  if (snapshot.state != 1) {
    return MakeError("start_unproven",
                     StrCat("Start 完成但 OperationalState=", StateName(snapshot.state)));
  }
  if (snapshot.ssid != request.ssid) {
    return MakeError("start_unproven", "Start 后热点 SSID 校验不匹配");
  }
  if (!(snapshot.profile_guid == request.tun_guid) || snapshot.profile_match_count != 1) {
    return MakeError("start_unproven",
                     "Start 后 public ConnectionProfile 不再唯一对应 TUN，拒绝 Ready");
  }
  // A request without an adapter GUID accepts whichever adapter was found, but the match count
  // below must still be exactly one.
  if (request.wifi_guid && !(snapshot.wifi_guid == *request.wifi_guid)) {
    return MakeError("start_unproven", "Start 后 target WiFiAdapter GUID 变化，拒绝 Ready");
  }
  if (snapshot.wifi_match_count != 1) {
    return MakeError(
        "start_unproven",
        StrCat("Start 后 target WiFiAdapter match=", snapshot.wifi_match_count, "，拒绝 Ready"));
  }
  return {};
}

OperationResultRead StopManagerWithTimeout(Manager* manager, SteadyDuration timeout,
                                           const Timing& timing) {
  // Built on the background context and not on the start's, so a cancelled or expired start cannot
  // cut short the stop that cleans up after it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), timeout);
  OperationResultRead out;
  Ref<win::IAsyncOperation<OperationResult*>> stop;
  if (Error err = ErrorForHR(kRollbackLabel, manager->StopTetheringAsync(stop.out()))) {
    out.err = err;
    return out;
  }
  if (!stop) {
    out.err = MakeError("abi_null", "Rollback StopTetheringAsync 返回空操作");
    return out;
  }
  auto result = GetAsyncObject(ctx, stop.get(), kRollbackLabel, timing.cancel_grace);
  stop.reset();
  if (!result.ok()) {
    out.err = result.error();
    return out;
  }
  // A stop that completed is reported by its status here. The error field covers only failures to
  // issue, await or read it.
  return ReadOperationResult(result->get(), "RollbackStopTetheringAsync");
}

MtaResult<NativeStartResult> StartNative(const Context& ctx, const Timing& timing,
                                         const NativeRequest& request) {
  MtaResult<NativeStartResult> out;
  out.value.trace = InitialStartTrace(request.generation);
  NativeStartResult& r = out.value;
  WinRTOperationTrace& trace = r.trace;
  // Records the failure in the trace and then moves the whole result out, so its value must be
  // returned at once. The trace is written first because the error itself is moved away in the
  // next step.
  auto fail = [&](Error err, const OperationFailureLayer& layer) {
    ApplyNativeFailure(&trace.result, err, layer);
    out.err = std::move(err);
    return std::move(out);
  };

  NativeInspection inspection;
  if (Error err = InspectNative(ctx, timing, request, &inspection)) return fail(err, kLayerEnum);

  // Copied before the refusals below, so that a refused start still reports what was found.
  trace.pre.profile_source = ProfileSourceOf(inspection.profile_source);
  trace.pre.capability = InspectionCapability(inspection);
  trace.pre.profile_match_count = inspection.profile_match_count;
  trace.pre.profile_candidate_count = inspection.profile_candidate_count;
  trace.pre.adapter_match_count = inspection.wifi_match_count;
  trace.pre.wifi_access = WiFiAccessName(inspection.identity.wifi_access);
  // Only a single match makes the adapter GUID meaningful. With none or several, the radio,
  // sharing and driver fields keep their initial values.
  if (inspection.wifi_match_count == 1) {
    PreEnvironment env = CollectNativePreEnvironment(inspection.wifi.guid);
    trace.pre.radio_state = env.radio_state;
    trace.pre.ics_state = env.sharing_service_state;
    trace.pre.driver_provider = env.driver_provider;
    trace.pre.driver_version = env.driver_version;
    trace.pre.driver_date = env.driver_date;
    trace.pre.driver_problem_code = env.driver_problem_code;
    trace.pre.driver_problem_code_known = env.problem_code_known;
  }

  if (inspection.profile_match_count != 1 || !inspection.profile.ptr) {
    return fail(MakeError("start_refused", StrCat("TUN ConnectionProfile 精确匹配数=",
                                                  inspection.profile_match_count, "，拒绝启动")),
                kLayerEnum);
  }
  if (inspection.identity.wifi_access != win::WiFiAccessStatus_Allowed) {
    return fail(
        MakeError("start_refused", StrCat("WiFiAdapter access=", inspection.identity.wifi_access,
                                          "，拒绝启动（检查 package identity/wiFiControl）")),
        kLayerEnum);
  }
  if (inspection.wifi_match_count != 1 || !inspection.wifi.network) {
    return fail(MakeError("start_refused", StrCat("目标 WiFiAdapter 精确匹配数=",
                                                  inspection.wifi_match_count, "，拒绝启动")),
                kLayerEnum);
  }
  // 0 is the passing value, so the checked flag is needed as well: a capability that was never
  // queried must not pass as enabled.
  if (!inspection.capability_checked || inspection.capability != 0) {
    return fail(MakeError("start_refused", StrCat("TUN profile tethering capability=",
                                                  CapabilityName(inspection.capability,
                                                                 inspection.capability_checked),
                                                  "，拒绝启动")),
                kLayerEnum);
  }

  // Released before the inspection, whichever way the start ends.
  Result<Ref<Manager>> made =
      CreateManager(ctx, inspection.profile.ptr.get(), inspection.wifi.network.get());
  if (!made.ok()) return fail(made.error(), kLayerInvoke);
  Ref<Manager> manager = std::move(*made);

  Result<std::int32_t> state = ManagerState(manager.get());
  if (!state.ok()) return fail(state.error(), kLayerEnum);
  trace.pre.tethering_state = MapState(*state);
  trace.pre.concurrent_operation = *state == 3;
  // Only state 2, off, goes on. States 1 and 3 fill in the trace directly instead of using the
  // failure helper, so they carry their own status codes: 9 for already on and 6 for in progress.
  // Nothing has been changed yet, so a hotspot someone else started is left as it is.
  switch (*state) {
    case 1:
      r.operation.status = 9;
      trace.result.status = kWinRTStatusAlreadyOn;
      trace.result.status_code = 9;
      trace.result.failure_layer = kLayerEnum;
      out.err = MakeError("hotspot_already_on", "Mobile Hotspot already on");
      return out;
    case 3:
      r.operation.status = 6;
      trace.result.status = kWinRTStatusOperationInProgress;
      trace.result.status_code = 6;
      trace.result.failure_layer = kLayerEnum;
      out.err = MakeError("hotspot_in_transition", "Mobile Hotspot operation already in progress");
      return out;
    case 2:
      break;
    default:
      return fail(MakeError("start_refused",
                            StrCat("Mobile Hotspot 启动前状态=", StateName(*state), "，拒绝接管")),
                  kLayerEnum);
  }

  if (Error err = ConfigureManager(ctx, timing, manager.get(), request.ssid, request.pass)) {
    return fail(err, kLayerInvoke);
  }
  // Safe to state without another read, because ConfigureManager succeeds only after its own band
  // check on the manager.
  trace.pre.band_readback = kBand24GHz;

  // Confirms through the manager that the configuration took hold while the hotspot is still off,
  // so a mismatch here needs no rollback.
  Result<std::string> ssid = ManagerSSID(manager.get());
  if (!ssid.ok()) return fail(ssid.error(), kLayerResult);
  if (*ssid != request.ssid) {
    return fail(MakeError("start_refused", "热点配置回读 SSID 不匹配"), kLayerResult);
  }

  // Taken before the call, so the elapsed time includes issuing the operation. Each path after it
  // records the figure, failures to issue included.
  SteadyTime started = SteadyClock::now();
  Ref<win::IAsyncOperation<OperationResult*>> start;
  if (Error err = ErrorForHR(kStartLabel, manager->StartTetheringAsync(start.out()))) {
    trace.result.async_elapsed_ms = MillisSince(started);
    return fail(err, kLayerInvoke);
  }
  if (!start) {
    trace.result.async_elapsed_ms = MillisSince(started);
    return fail(MakeError("abi_null", "StartTetheringAsync 返回空操作"), kLayerInvoke);
  }
  // Exempt from the grace: the start's outcome decides the journal.
  auto [result, wait_err] = GetTerminalAsyncObject(ctx, start.get(), kStartLabel, std::nullopt);
  trace.result.async_elapsed_ms = MillisSince(started);
  start.reset();
  // The result is tested before the wait error because both can be present: the operation may
  // finish although the wait was given up. Only a missing result ends the start here.
  if (!result) {
    return fail(wait_err ? wait_err
                         : MakeError("abi_null", "StartTetheringAsync terminal result unavailable"),
                kLayerWait);
  }

  OperationResultRead read = ReadOperationResult(result.get(), "StartTetheringAsync");
  result.reset();
  // Copied before the error check, so a status that was read survives a failure to read the
  // message.
  r.operation.status = read.status;
  r.operation.additional_error_class = read.additional_error_class;
  // The wait error joins in because it may be set too, and reporting the read failure alone would
  // hide it.
  if (read.err) return fail(Join({wait_err, read.err}), kLayerResult);

  // Written before the wait error is considered, so the trace shows what Windows answered even
  // where an error is returned as well.
  trace.result.status = WinRTStatusOf(read.status);
  trace.result.status_code = read.status;
  trace.result.additional_error_class = read.additional_error_class;
  trace.result.failure_layer = kLayerResult;

  if (read.status != 0) {
    Error status_err = MakeError(
        "start_status", StrCat("StartTetheringAsync status=", OperationStatusName(read.status)));
    // With both failures present the trace is classified by the wait, while the returned error
    // carries the wait and the status together. Without a wait error the trace keeps the status
    // fields set above.
    if (wait_err) {
      ApplyNativeFailure(&trace.result, wait_err, kLayerWait);
      out.err = Join({wait_err, status_err});
      return out;
    }
    out.err = status_err;
    return out;
  }
  // Started, though the wait gave up meanwhile: left to the caller, which
  // sees the success in the trace beside the error.
  if (wait_err) return fail(wait_err, kLayerWait);

  // A check that fails past a successful start stops the hotspot again.
  auto rollback = [&](Error check) {
    OperationResultRead stop =
        StopManagerWithTimeout(manager.get(), timing.rollback_stop_timeout, timing);
    // If the stop raised no error, the failed check is reported at the result layer. Otherwise the
    // trace names the cleanup layer and the error holds both causes, which tells the caller that
    // the rollback itself failed.
    if (!stop.err) return fail(check, kLayerResult);
    ApplyNativeFailure(&trace.result, stop.err, kLayerCleanup);
    out.err = Join({check, stop.err});
    return std::move(out);
  };
  if (Error err = VerifyManagerRequiredBand(manager.get())) return rollback(err);
  // State, SSID and client count are read anew, while the GUIDs and match counts are those the
  // inspection found.
  Result<NativeSnapshot> snapshot =
      SnapshotManager(manager.get(), inspection.profile_match_count, inspection.wifi_match_count,
                      inspection.profile.guid, inspection.wifi.guid);
  if (!snapshot.ok()) return rollback(snapshot.error());
  // Stored before it is verified, so the caller also gets the snapshot of a start that was rolled
  // back.
  r.snapshot = std::move(*snapshot);
  // This is the radio state collected before the start; it is not read a second time.
  r.snapshot.radio_state = trace.pre.radio_state;
  if (Error err = VerifyStartSnapshot(r.snapshot, request)) return rollback(err);

  // Reached only when every check has passed. A start that was refused, failed or rolled back
  // returns without this claim of ownership.
  trace.cleanup.tethering_pre_state = kStateOn;
  trace.cleanup.owned_by_us = true;
  return out;
}

}  // namespace vx::modernhotspot::winrt
