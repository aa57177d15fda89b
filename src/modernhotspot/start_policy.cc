/*
 * Turns the platform's answer to a start into one completed trace and one error, and gives some
 * failures a second try. StartWithRecoveryPolicy drives the rest: it starts, normalizes the trace,
 * picks an action from the status, lets the platform prepare and starts again. Codes come from the
 * error chain first and from the status table when the chain says nothing specific. No state is
 * kept between calls; what was learned travels in the result and its error.
 */
#include "modernhotspot/start_policy.h"

#include <algorithm>
#include <array>
#include <utility>

#include "modernhotspot/op_error.h"

namespace vx::modernhotspot {

// An action other than none or reject leads to a second Start, so adding a status here makes its
// failure retryable.
WinRTAction StartActionForStatus(const WinRTStatus& status) {
  if (status == kWinRTStatusAlreadyOn) return kActionRejectForeignHotspot;
  if (status == kWinRTStatusWiFiDeviceOff) return kActionWaitRadioDeviceArrival;
  if (status == kWinRTStatusBandInterference) return kActionRetry24GHz;
  if (status == kWinRTStatusOperationInProgress) return kActionWaitExistingOperation;
  return kActionNone;
}

ErrorCode OperationStatusCode(const WinRTStatus& status) {
  struct Row {
    EnumValue<WinRTStatusTag> status;
    ErrorCodeValue code;
  };
  // The row count is part of the type: a new row needs it raised, or the table does not compile.
  static constexpr std::array<Row, 13> kTable = {{
      {kWinRTStatusOther, kCodeWinRTStatusUnknown},
      {kWinRTStatusUnknown, kCodeWinRTStatusUnknown},
      {kWinRTStatusAlreadyOn, kCodeForeignHotspot},
      {kWinRTStatusWiFiDeviceOff, kCodeWiFiOff},
      {kWinRTStatusBandInterference, kCodeBandInterference},
      {kWinRTStatusRadioRestriction, kCodeRadioRestriction},
      {kWinRTStatusStatusUnavailable, kCodeStatusUnavailable},
      {kWinRTStatusBluetoothDeviceOff, kCodeBluetoothOff},
      {kWinRTStatusOperationInProgress, kCodeOperationInProgress},
      {kWinRTStatusEntitlementCheckFailure, kCodeEntitlementRequired},
      {kWinRTStatusEntitlementCheckTimeout, kCodeEntitlementTimeout},
      {kWinRTStatusMobileBroadbandDeviceOff, kCodeMobileBroadbandOff},
      {kWinRTStatusNetworkLimitedConnectivity, kCodeNetworkLimited},
  }};
  for (const Row& row : kTable) {
    if (status == row.status) return row.code;
  }
  return kCodeStartFailed;
}

ErrorCode StartFailureCode(const Error& err) {
  ErrorCode code = ErrorCodeOf(err);
  return code.empty() ? ErrorCode(kCodeStartFailed) : code;
}

OperationFailureLayer FailureLayerForError(const Error& err) {
  // Checked before the context error, so a layer named in the chain wins over the general "wait"
  // of a deadline or cancellation.
  if (const OpError* op = FirstOpError(err); op != nullptr && !op->failure_layer.empty()) {
    return op->failure_layer;
  }
  if (IsContextError(err)) return kLayerWait;
  return kLayerResult;
}

WinRTOperationTrace NormalizedStartTrace(const Error& err, const Request& request,
                                         const StartResult& result) {
  WinRTOperationTrace t = CloneWinRTOperationTrace(result.operation);
  // A generation other than 0 marks a trace the error really carries. With 0 there, the result's
  // trace is kept and stamped with the request's generation below.
  if (const OpError* op = FirstOpError(err); op != nullptr && op->operation_generation != 0) {
    t = CloneWinRTOperationTrace(op->operation);
  }
  if (t.operation_generation == 0) t.operation_generation = request.generation;
  // Writes empty fields only, so a trace that is normalized twice keeps its values.
  auto fill = [](auto& field, auto value) {
    if (field.empty()) field = value;
  };
  fill(t.pre.tethering_state, kStateUnknown);
  fill(t.pre.radio_state, kRadioUnknown);
  if (t.pre.wifi_access.empty()) t.pre.wifi_access = "unknown";
  fill(t.pre.capability, kCapabilityUnknown);
  fill(t.pre.requested_band, kBandUnknown);
  fill(t.pre.band_readback, kBandUnknown);
  if (t.pre.ics_state.empty()) t.pre.ics_state = "unknown";
  fill(t.pre.profile_source, kProfileSourceNone);
  // Status and code are set as a pair, and only when the platform gave no status. A not-owned
  // result becomes kWinRTStatusAlreadyOn here, which StartActionForStatus then rejects as a
  // foreign hotspot.
  if (t.result.status.empty()) {
    if (result.operation_status == kOperationSuccess) {
      t.result.status = kWinRTStatusSuccess;
      t.result.status_code = 0;
    } else if (result.operation_status == kOperationNotOwned) {
      t.result.status = kWinRTStatusAlreadyOn;
      t.result.status_code = 9;
    } else {
      t.result.status = kWinRTStatusStatusUnavailable;
      t.result.status_code = -1;
    }
  }
  fill(t.result.hresult_family, kFamilyNone);
  fill(t.result.additional_error_class, kErrorClassNone);
  fill(t.result.action, kActionNone);
  // Filled for a success too, where it becomes kLayerResult.
  if (t.result.failure_layer.empty()) t.result.failure_layer = FailureLayerForError(err);
  return t;
}

WinRTOperationTrace UnavailableStartTrace(const Request& request) {
  // The layer is handed over inside an error because FailureLayerForError looks for it there
  // before falling back to kLayerResult.
  OpError only_layer;
  only_layer.failure_layer = kLayerWait;
  return NormalizedStartTrace(MakeOpError(std::move(only_layer)), request, StartResult{});
}

Error NormalizeStartError(const Error& err, const StartResult& result) {
  // A missing error is not enough: an operation status other than success still yields an error
  // below.
  if (!err && result.operation_status == kOperationSuccess) return {};
  ErrorCode code = ErrorCodeOf(err);
  if (code.empty() || code == kCodeStartFailed) {
    // For example, kCodeStartFailed with status kWinRTStatusBandInterference becomes
    // kCodeBandInterference, while a more specific code is left alone.
    code = OperationStatusCode(result.operation.result.status);
  }
  return NewWinRTOperationError(code, err, result.operation);
}

StartAnswer ResolveAlreadyOn(JournalStore& journal, const Error& start_error, StartResult result) {
  auto loaded = journal.Load();
  result.operation.result.action = kActionRejectForeignHotspot;
  result.operation.cleanup.owned_by_us = false;
  Error cause = Join({start_error, loaded.ok() ? Error() : loaded.error()});
  // Built after the action and the ownership are set, so the error's trace shows both, and before
  // the result is moved away.
  Error err = NewWinRTOperationError(kCodeForeignHotspot, cause, result.operation);
  return StartAnswer{std::move(result), err};
}

StartAnswer StartWithRecoveryPolicy(const Context& ctx, Platform& platform, JournalStore& journal,
                                    const Request& request) {
  StartAnswer first = platform.Start(ctx, request);
  // Must precede the choice of action, which reads the status: a not-owned answer without a status
  // would otherwise not be seen as already on.
  first.result.operation = NormalizedStartTrace(first.error, request, first.result);
  const WinRTAction action = StartActionForStatus(first.result.operation.result.status);
  if (action == kActionNone) {
    return StartAnswer{first.result, NormalizeStartError(first.error, first.result)};
  }
  // Recorded before the branches below, so the trace names the action even when no second Start
  // follows.
  first.result.operation.result.action = action;
  if (action == kActionRejectForeignHotspot) {
    return ResolveAlreadyOn(journal, first.error, std::move(first.result));
  }
  StartRecoveryPlatform* recovery = AsStartRecoveryPlatform(platform);
  // Without recovery support the first failure is the answer.
  if (recovery == nullptr) {
    return StartAnswer{first.result, NormalizeStartError(first.error, first.result)};
  }
  // When the preparation fails there is no second Start. The first result goes back with its trace
  // amended to show where the recovery broke off and whether time or a cancellation ended it.
  if (Error failed = recovery->PrepareStartRecovery(ctx, request, action)) {
    WinRTOperationResult& r = first.result.operation.result;
    r.failure_layer = action == kActionRetry24GHz ? kLayerInvoke : kLayerWait;
    if (Is(failed, DeadlineExceeded())) {
      r.hresult_family = kFamilyTimeout;
      r.timed_out = true;
    } else if (Is(failed, ContextCanceled())) {
      r.hresult_family = kFamilyCancelled;
      r.cancelled = true;
    }
    ErrorCode code = ErrorCodeOf(failed);
    // A failure without a code takes that of the first start's status: kWinRTStatusWiFiDeviceOff
    // gives kCodeWiFiOff.
    if (code.empty()) code = OperationStatusCode(r.status);
    Error err = NewWinRTOperationError(code, failed, first.result.operation);
    return StartAnswer{std::move(first.result), err};
  }
  // This answer is final. Its status is not checked for another action, so one call makes at most
  // two Starts.
  StartAnswer second = platform.Start(ctx, request);
  second.result.operation = NormalizedStartTrace(second.error, request, second.result);
  // Replaces the second trace's own action with the one that led here, on success as well.
  second.result.operation.result.action = action;
  return StartAnswer{second.result, NormalizeStartError(second.error, second.result)};
}

int64_t BoundedElapsedMilliseconds(SteadyTime start, SteadyTime now) {
  constexpr int64_t kMax = 600000;
  // A start at or after now counts as 0; 1999.9 ms gives 1999, and 700 seconds gives the cap of
  // 600000.
  if (now <= start) return 0;
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return std::min(ms, kMax);
}

}  // namespace vx::modernhotspot
