// The runtime conflict probe: four phases in a fixed order (service,
// adapters, firewall, ics), each on a task of its own under its own limit,
// over any six probe operations; what they saw, and the refusal it leads to.
// Read-only: nothing here changes the machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "winnet/conflict/runtime_conflict_error.h"

namespace vx::winnet {

// Each phase's limit; the probe takes at most four of them.
inline constexpr SteadyDuration kRuntimeConflictPhaseLimit = std::chrono::seconds(12);

enum class RuntimeConflictServiceState : std::uint8_t { kUnknown = 0, kStopped = 1, kRunning = 2 };

struct RuntimeConflictNativeProbes {
  std::function<Result<RuntimeConflictServiceState>(const Context&)> shared_access_state;
  std::function<Result<bool>(const Context&)> udp67_owner_present;
  std::function<Result<int>(const Context&)> hosted_network_count;
  std::function<Result<int>(const Context&)> gateway_count;
  std::function<Result<int>(const Context&)> firewall_rule_count;
  std::function<Result<bool>(const Context&)> active_sharing;
};

// What one phase found.
struct RuntimeConflictNativeResult {
  RuntimeConflictServiceState service_state = RuntimeConflictServiceState::kUnknown;
  bool udp67_owner_present = false;
  int hosted_adapters = 0;
  int gateway_addresses = 0;
  int firewall_rules = 0;
  bool active_sharing = false;
  Error error;
};

struct RuntimeConflictNativeObservation {
  bool service_running = false;
  bool service_known = false;
  int hosted_adapters = 0;
  int gateway_addresses = 0;
  int firewall_rules = 0;
  RuntimeConflictServiceState service_state = RuntimeConflictServiceState::kUnknown;
  bool active_sharing = false;
  bool active_sharing_known = false;
  std::string ics_subphase;
  bool firewall_known = false;
  bool udp67_owner_present = false;
  SteadyDuration service_elapsed{};
  SteadyDuration adapters_elapsed{};
  SteadyDuration firewall_elapsed{};
  SteadyDuration ics_elapsed{};

  // Whole milliseconds, the words of each state, then normalised.
  RuntimeConflictProbeDiagnostics Diagnostics() const;
};

struct RuntimeConflictPhaseRun {
  RuntimeConflictNativeResult result;  // empty when the phase's time ran out
  SteadyDuration elapsed{};
  Error error;
};
// Runs `op` on a task of its own under `limit` (a child of `ctx`). A task
// still running when the limit passes is left to finish alone; what it
// finds then is dropped.
RuntimeConflictPhaseRun RunRuntimeConflictPhase(
    const Context& ctx, SteadyDuration limit,
    std::function<RuntimeConflictNativeResult(const Context&)> op);

struct RuntimeConflictProbeRun {
  RuntimeConflictNativeObservation observation;  // empty whenever there is an error
  Error error;
};
// The probe over `probes`; a limit outside (0, 12 s] is 12 s. Firewall and
// ics failures not caused by the caller's context are absorbed; a
// cancellation of the caller always comes back as the cancellation.
RuntimeConflictProbeRun CollectRuntimeConflictNativeWithTimeout(
    const Context& ctx, SteadyDuration limit, const RuntimeConflictNativeProbes& probes);

// Reasons in the order udp_67, hosted_adapter, gateway_137, firewall; one
// gives its reason, more give "multiple", none no error.
Error RejectForeignRuntime(const RuntimeConflictNativeObservation& observation);

// A cancellation, or a probe_failed RuntimeConflictError, as it is;
// anything else a probe_failed without phase or diagnostics around it.
Error NewRuntimeConflictProbeError(const Error& err);

// Phase tasks still running after their phase gave up on them. A test
// waits for none before its machine goes away.
int RunningRuntimeConflictPhasesForTesting();

}  // namespace vx::winnet
