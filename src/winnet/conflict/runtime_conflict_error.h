// What the runtime conflict probe says: the refusal of a legacy start with
// one reason out of a closed set, and the diagnostics of what the probe saw,
// which telemetry and the hotspot diagnostics carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::winnet {

// Reasons.
inline constexpr std::string_view kConflictUdp67 = "udp_67";
inline constexpr std::string_view kConflictHostedAdapter = "hosted_adapter";
inline constexpr std::string_view kConflictGateway137 = "gateway_137";
inline constexpr std::string_view kConflictFirewall = "firewall";
inline constexpr std::string_view kConflictMultiple = "multiple";
// In the vocabulary, never produced: active sharing is only recorded.
inline constexpr std::string_view kConflictActiveIcs = "active_ics";
inline constexpr std::string_view kConflictProbeFailed = "probe_failed";

// Probe phases, in the order they run.
inline constexpr std::string_view kConflictPhaseService = "service";
inline constexpr std::string_view kConflictPhaseAdapters = "adapters";
inline constexpr std::string_view kConflictPhaseFirewall = "firewall";
inline constexpr std::string_view kConflictPhaseIcs = "ics";

inline constexpr std::string_view kDiagStateRunning = "running";
inline constexpr std::string_view kDiagStateStopped = "stopped";
inline constexpr std::string_view kDiagActive = "active";
inline constexpr std::string_view kDiagInactive = "inactive";
inline constexpr std::string_view kDiagUnknown = "unknown";

// JSON keys "service_elapsed_ms", "adapters_elapsed_ms",
// "firewall_elapsed_ms", "ics_elapsed_ms", "shared_access_state",
// "active_sharing", "ics_subphase" (left out when empty),
// "udp_67_owner_present".
struct RuntimeConflictProbeDiagnostics {
  std::int64_t service_elapsed_ms = 0;
  std::int64_t adapters_elapsed_ms = 0;
  std::int64_t firewall_elapsed_ms = 0;
  std::int64_t ics_elapsed_ms = 0;
  std::string shared_access_state{kDiagUnknown};  // "running", "stopped", "unknown"
  std::string active_sharing{kDiagUnknown};       // "active", "inactive", "unknown"
  std::string ics_subphase;                       // a sharing phase, or ""
  bool udp_67_owner_present = false;
  friend bool operator==(const RuntimeConflictProbeDiagnostics&,
                         const RuntimeConflictProbeDiagnostics&) = default;
};

// Elapsed values clamped to 0..60000, unknown words "unknown", an unknown
// sub-phase "".
RuntimeConflictProbeDiagnostics NormalizeRuntimeConflictProbeDiagnostics(
    RuntimeConflictProbeDiagnostics d);

// The refusal or probe failure the error carries; the error's cause is the
// underlying failure of a probe_failed (none for a refusal).
struct RuntimeConflictError : ErrorDetail {
  std::string reason;
  std::string probe_phase;  // probe_failed only: the phase that failed, or ""
  RuntimeConflictProbeDiagnostics diagnostics;
};

// One of the seven reasons, else "probe_failed".
std::string_view NormalizedConflictReason(std::string_view reason);
bool IsConflictPhase(std::string_view phase);

// "runtime conflict check failed: reason=R" (with " phase=P" for a
// probe_failed in a known phase).
Error MakeRuntimeConflictError(std::string_view reason, std::string_view probe_phase,
                               const RuntimeConflictProbeDiagnostics& diagnostics,
                               const Error& cause = {});

}  // namespace vx::winnet
