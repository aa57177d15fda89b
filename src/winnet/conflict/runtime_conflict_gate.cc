/*
 * Runs the conflict probe, keeps its diagnostics for later reading and turns the outcome into a
 * single error. The diagnostics are stored before either outcome is returned, so a snapshot is
 * there after a refusal, a failure or a clean pass. The run's error has to be tested before its
 * observation, because a failed run carries an empty observation that would pass as no conflict.
 */
#include "winnet/conflict/runtime_conflict_gate.h"

namespace vx::winnet {

void RuntimeConflictDiagLog::Store(const RuntimeConflictProbeDiagnostics& d) {
  std::lock_guard lock(mu_);
  last_ = d;
  known_ = true;
}

std::optional<RuntimeConflictProbeDiagnostics> RuntimeConflictDiagLog::Snapshot() const {
  std::lock_guard lock(mu_);
  if (!known_) return std::nullopt;
  return last_;
}

RuntimeConflictProbeRun CollectRuntimeConflictNative(const Context& ctx, SteadyDuration phase_limit,
                                                     const RuntimeConflictNativeProbes& probes,
                                                     RuntimeConflictDiagLog& log) {
  RuntimeConflictProbeRun run = CollectRuntimeConflictNativeWithTimeout(ctx, phase_limit, probes);
  RuntimeConflictProbeDiagnostics d = run.observation.Diagnostics();
  // A failed run's observation is empty, so what the finished phases saw survives only in the
  // error. A failure of another kind leaves the empty observation's diagnostics to be stored.
  if (const RuntimeConflictError* conflict = As<RuntimeConflictError>(run.error)) {
    d = NormalizeRuntimeConflictProbeDiagnostics(conflict->diagnostics);
  }
  log.Store(d);
  return run;
}

Error EnsureNoForeignRuntime(const Context& ctx, SteadyDuration phase_limit,
                             const RuntimeConflictNativeProbes& probes,
                             RuntimeConflictDiagLog& log) {
  RuntimeConflictProbeRun run = CollectRuntimeConflictNative(ctx, phase_limit, probes, log);
  if (run.error) {
    return Wrap(NewRuntimeConflictProbeError(run.error),
                "原生只读检查 foreign hotspot/ICS/gateway");
  }
  return RejectForeignRuntime(run.observation);
}

}  // namespace vx::winnet
