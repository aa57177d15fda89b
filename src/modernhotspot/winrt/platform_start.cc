// The facade's start and the waits before its one repeated start.
#include <thread>

#include "base/text.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/native_failure.h"
#include "modernhotspot/winrt/native_inspection.h"
#include "modernhotspot/winrt/platform.h"
#include "modernhotspot/winrt/platform_mapping.h"
#include "modernhotspot/winrt/radio_state.h"
#include "modernhotspot/winrt/route_pins.h"
#include "modernhotspot/winrt/tethering_start.h"
#include "modernhotspot/winrt/tethering_stop.h"

namespace vx::modernhotspot::winrt {

namespace {

// Looks the status up in a fixed table. Unknown and Other share one code, and a status that is not
// listed, success included, gives kCodeStartFailed; Start relies on that when an error arrives
// with a status that names no cause.
ErrorCode OperationStatusErrorCode(const WinRTStatus& status) {
  static const std::pair<WinRTStatus, ErrorCode> kCodes[] = {
      {kWinRTStatusAlreadyOn, kCodeForeignHotspot},
      {kWinRTStatusWiFiDeviceOff, kCodeWiFiOff},
      {kWinRTStatusBluetoothDeviceOff, kCodeBluetoothOff},
      {kWinRTStatusMobileBroadbandDeviceOff, kCodeMobileBroadbandOff},
      {kWinRTStatusEntitlementCheckFailure, kCodeEntitlementRequired},
      {kWinRTStatusEntitlementCheckTimeout, kCodeEntitlementTimeout},
      {kWinRTStatusNetworkLimitedConnectivity, kCodeNetworkLimited},
      {kWinRTStatusOperationInProgress, kCodeOperationInProgress},
      {kWinRTStatusBandInterference, kCodeBandInterference},
      {kWinRTStatusRadioRestriction, kCodeRadioRestriction},
      {kWinRTStatusStatusUnavailable, kCodeStatusUnavailable},
      {kWinRTStatusUnknown, kCodeWinRTStatusUnknown},
      {kWinRTStatusOther, kCodeWinRTStatusUnknown},
  };
  for (const auto& [s, code] : kCodes) {
    if (s == status) return code;
  }
  return kCodeStartFailed;
}

// Checks once: a value ends the wait (an error, or success as an empty
// error); nothing keeps it going.
using StartCondition = std::function<std::optional<Error>(const Context&)>;

// Checks first and waits afterwards, so a condition that already holds costs no delay. It ends
// with the check's own answer or, once the time is up or the caller cancels, with the context's
// error.
Error WaitForStartCondition(const Context& ctx, const Timing& timing, const StartCondition& check) {
  auto [waiting, cancel] = WithTimeout(ctx, timing.start_recovery_wait);
  for (;;) {
    // The check gets the bounded context, so the total wait also limits the apartment work started
    // inside it.
    if (std::optional<Error> ended = check(waiting)) return *ended;
    // True means that the context ended during the pause, not that the pause is over.
    if (waiting.Wait(timing.start_recovery_poll)) return waiting.Err();
  }
}

}  // namespace

// Gives an early failure the same shape as a native one: a failed status, a trace and an error
// carrying that trace. The trace starts from the request's generation, which is 0 when the request
// itself lacked one.
StartAnswer FailedStartBeforeNative(const Request& request, const ErrorCode& code,
                                    const OperationFailureLayer& layer, const Error& cause) {
  WinRTOperationTrace trace = InitialStartTrace(request.generation);
  trace.pre.requested_band = kBandUnknown;
  trace.result.failure_layer = layer;
  ApplyNativeFailure(&trace.result, cause, layer);
  StartAnswer answer;
  answer.result.operation_status = kOperationFailed;
  answer.result.operation = trace;
  answer.error = NewWinRTOperationError(code, cause, trace);
  return answer;
}

// Goes from the cheapest test to the start itself: open, well-formed, owned, pins proved. Each
// refusal names its own code and layer, and none of them reaches StartNative.
StartAnswer Platform::Start(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) {
    return FailedStartBeforeNative(request, kCodeStatusUnavailable, kLayerInvoke, err);
  }
  Result<NativeRequest> native = ParseRequest(true, request);
  if (!native.ok()) {
    return FailedStartBeforeNative(request, kCodeInvalidRequest, kLayerEnum, native.error());
  }
  if (request.generation == 0 || TrimSpace(request.attempt_id).empty()) {
    return FailedStartBeforeNative(request, kCodeInvalidRequest, kLayerEnum,
                                   MakeError("Start 缺少 ownership generation/attempt"));
  }
  // Proved before the hotspot is started, so that it does not come up without the routes to its
  // proxy endpoints.
  if (Error err = VerifyPins(request.pins, request.attempt_id)) {
    return FailedStartBeforeNative(request, kCodePrepareFailed, kLayerEnum,
                                   Wrap(err, "代理 endpoint pin route proof"));
  }
  // No grace: the start's outcome decides the journal, so it is awaited.
  MtaResult<NativeStartResult> started = RunMTA<NativeStartResult>(
      ctx,
      [timing = timing_, native = *native](const Context& c) {
        return StartNative(c, timing, native);
      },
      std::nullopt);
  const WinRTOperationTrace& trace = started.value.trace;
  // Generation 0 was refused above, so an error with a trace still at 0 means that the native
  // start left no record of this request. A trace is then built here, as for the early failures.
  if (started.err && trace.operation_generation == 0) {
    return FailedStartBeforeNative(request, kCodeStatusUnavailable, kLayerInvoke, started.err);
  }
  StartAnswer answer;
  // From here on the native result is reported even on failure, so the caller sees the state in
  // which the attempt left the hotspot.
  answer.result.snapshot = MapSnapshot(started.value.snapshot);
  answer.result.operation_status = MapOperationStatus(started.value.operation.status);
  answer.result.operation = CloneWinRTOperationTrace(trace);
  answer.result.applied_pins = request.pins;
  // Both conditions are needed: a success status that comes with an error is still a failed start.
  if (!started.err && answer.result.operation_status == kOperationSuccess) return answer;
  // The status gives the default code, and a code carried by the error itself replaces it. A
  // status of AlreadyOn without an error becomes kCodeForeignHotspot; with an OpError that has its
  // own code, that code is used.
  ErrorCode code = OperationStatusErrorCode(trace.result.status);
  if (const OpError* op = FirstOpError(started.err); op != nullptr && !op->code.str().empty()) {
    code = op->code;
  }
  answer.error = NewWinRTOperationError(code, started.err, trace);
  return answer;
}

// Waits until a repeated start makes sense; it starts nothing itself. An empty error means go
// ahead.
Error Platform::PrepareStartRecovery(const Context& ctx, const Request& request,
                                     const WinRTAction& action) {
  if (Error err = CheckOpen()) return err;
  Result<NativeRequest> native = ParseRequest(true, request);
  if (!native.ok()) return native.error();
  const Timing timing = timing_;
  // The apartment work copies what it reads: a worker past its grace
  // outlives this call.
  const NativeRequest req = *native;
  // The outer lambdas may borrow this function's locals, because WaitForStartCondition calls them
  // before this function returns. The lambdas handed to RunMTA must not.
  StartCondition check;
  if (action == kActionWaitExistingOperation) {
    check = [&](const Context& c) -> std::optional<Error> {
      MtaResult<NativeSnapshot> read = RunMTA<NativeSnapshot>(
          c, [timing, req](const Context& cc) { return StatusNative(cc, timing, req); },
          timing.runner_grace);
      // A failed read ends the wait at once; it is not tried again at the next poll.
      if (read.err) return read.err;
      // State 1 means that the other operation ended with a hotspot running, which this request
      // must not take over. State 2 is off, so the start may be repeated, and any other state is
      // polled again.
      if (read.value.state == 1) return MakeOpError(kCodeForeignHotspot, kPhaseStart);
      if (read.value.state == 2) return Error{};
      return std::nullopt;
    };
  } else if (action == kActionWaitRadioDeviceArrival) {
    check = [&](const Context& c) -> std::optional<Error> {
      struct Found {
        int match_count = 0;
        win::GUID guid;
      };
      MtaResult<Found> found = RunMTA<Found>(
          c,
          [timing, req](const Context& cc) {
            MtaResult<Found> r;
            NativeInspection inspection;
            r.err = InspectNative(cc, timing, req, &inspection);
            // Copied before Release, and without the COM references, so the result can leave the
            // apartment thread.
            r.value = {inspection.wifi_match_count, inspection.wifi.guid};
            inspection.Release();
            return r;
          },
          timing.runner_grace);
      if (found.err) return found.err;
      // No adapter yet, or more than one, is no error here: the next poll looks again until the
      // time is up.
      if (found.value.match_count != 1) return std::nullopt;
      RadioState radio = QueryWiFiRadioState(found.value.guid);
      // An unknown radio state also ends the wait, since a state that cannot be read might never
      // turn into on. A radio known to be in another state is polled again.
      if (radio == kRadioOn || radio == kRadioUnknown) return Error{};
      return std::nullopt;
    };
  } else {
    // Other actions have nothing to wait for and succeed at once, though only after the open and
    // request checks above.
    return {};
  }
  return WaitForStartCondition(ctx, timing, check);
}

}  // namespace vx::modernhotspot::winrt
