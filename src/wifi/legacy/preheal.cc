// The residue pre-heal before a legacy attempt: what an earlier run or the
// Mobile Hotspot attempt it takes over from left on the machine, cleaned
// up from the journals. On its own a legacy attempt tries once; a hand-off
// gives Windows time to let go of the hotspot and tries again. A conflict
// probe that could not look, or a cancellation, ends the tries at once.
#include "wifi/controller/controller.h"
#include "wifi/legacy/error_fields.h"
#include "wifi/legacy/preheal_error.h"
#include "winnet/conflict/runtime_conflict_error.h"

namespace vx::wifi {
namespace {

bool EndsPrehealAtOnce(const Error& err) {
  const auto* conflict = As<winnet::RuntimeConflictError>(err);
  if (conflict && conflict->reason == winnet::kConflictProbeFailed) return true;
  return Is(err, ContextCanceled()) || Is(err, DeadlineExceeded());
}

}  // namespace

Error Controller::CleanupRuntimeResidueNow(const Context& ctx) {
  if (auto* win = dynamic_cast<winnet::WinManager*>(m_.get())) {
    return win->CleanupRuntimeResidueContext(ctx);
  }
  return m_->CleanupRuntimeResidue();
}

Error Controller::PrepareRuntimeOwnershipNow(const Context& ctx) {
  if (auto* win = dynamic_cast<winnet::WinManager*>(m_.get())) {
    return win->PrepareRuntimeOwnershipContext(ctx, opts_.ssid, use_ics_);
  }
  return m_->PrepareRuntimeOwnership(opts_.ssid, use_ics_);
}

Error Controller::PrehealLegacyResidue(const Context& ctx, bool handoff) {
  SetAttemptStep("preheal_residue");
  const int tries = handoff ? legacy_handoff_preheal_attempts_ : 1;
  Error last;
  int attempts = 0;
  for (int i = 1; i <= tries; ++i) {
    if (ctx.Done()) return ClassifyLegacyPrehealError(ctx.Err(), i - 1);
    last = CleanupRuntimeResidueNow(ctx);
    attempts = i;
    if (!last) return {};
    if (EndsPrehealAtOnce(last)) break;
    if (i < tries && ctx.Wait(legacy_handoff_preheal_delay_)) {
      return ClassifyLegacyPrehealError(ctx.Err(), i);
    }
  }
  const Error result = ClassifyLegacyPrehealError(last, attempts);
  EmitHotspotSnapshotAsync("preheal_failed", "preheal_failed_async", "fail", 0);
  tel_.Emit("preheal_residue", telemetry::kResultFail, "foreign_or_unrecovered_network",
            result.text(), {},
            WithErrorFields(telemetry::Extra{{"diag_schema", "windows_hotspot_v1"},
                                             {"capture_phase", "preheal_failed"}},
                            result));
  return result;
}

}  // namespace vx::wifi
