// The conflict gate of a legacy start: the probe run on the machine, its
// diagnostics kept as the last ones, and the refusal or probe failure it
// leads to.
#pragma once

#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "winnet/conflict/runtime_conflict_probe.h"

namespace vx::winnet {

// The manager's last conflict-probe diagnostics; the lock is held only to
// store or copy.
class RuntimeConflictDiagLog {
 public:
  void Store(const RuntimeConflictProbeDiagnostics& d);
  // None until a probe has stored some.
  std::optional<RuntimeConflictProbeDiagnostics> Snapshot() const;

 private:
  mutable std::mutex mu_;
  RuntimeConflictProbeDiagnostics last_;
  bool known_ = false;
};

// The probe over `probes`, its diagnostics stored in `log` whatever the
// outcome (those a RuntimeConflictError carries when it fails with one).
RuntimeConflictProbeRun CollectRuntimeConflictNative(const Context& ctx, SteadyDuration phase_limit,
                                                     const RuntimeConflictNativeProbes& probes,
                                                     RuntimeConflictDiagLog& log);

// No error when nothing foreign is found. A failed probe reads
// "原生只读检查 foreign hotspot/ICS/gateway: <cause>" around a probe_failed
// RuntimeConflictError or the caller's cancellation.
Error EnsureNoForeignRuntime(const Context& ctx, SteadyDuration phase_limit,
                             const RuntimeConflictNativeProbes& probes,
                             RuntimeConflictDiagLog& log);

}  // namespace vx::winnet
