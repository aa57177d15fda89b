// The Mobile Hotspot diagnostics ("windows_hotspot_v2") as plain values:
// the profile summary of the backend's records, the phase, error domain
// and native code of a failure, and the engine events of a start and of
// its clean-up. The controller decides when to send them and sends them;
// everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "modernhotspot/diagnostic.h"
#include "modernhotspot/operation_trace.h"
#include "telemetry/event.h"
#include "wifi/reporting/attempt_event.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::wifi {

inline constexpr std::string_view kModernV2Schema = "windows_hotspot_v2";
inline constexpr std::string_view kModernV2Step = "hotspot_start";

// What the latest modern attempt's records say about the profile wait and
// the TUN's readiness; later records overwrite earlier ones.
struct ModernProfileSummary {
  int64_t profile_wait_attempts = 0;
  int64_t profile_wait_elapsed_ms = 0;
  int64_t profile_match_count = 0;
  int64_t profile_candidate_count = 0;
  int64_t wifi_match_count = 0;
  std::string profile_source = "none";
  int64_t network_change_generation = 0;
  bool tun_guid_match = false;
  bool tun_luid_match = false;
  bool tun_ifindex_match = false;
  // Empty when the backend reported no TUN readiness.
  std::string tun_oper_status;
  std::string tun_media_state;
  std::string tun_compartment;
  int64_t tun_unicast_count = 0;
  int64_t tun_target_route_count = 0;
  bool tun_metric_known = false;
  int64_t tun_interface_metric = 0;

  friend bool operator==(const ModernProfileSummary&, const ModernProfileSummary&) = default;
};

// From the last "pins_active" record on (all records without one).
ModernProfileSummary SummarizeModernProfile(const std::vector<modernhotspot::Diagnostic>& records);

// The trace of the error's first modern backend error when it has a
// generation, else of the newest record that has one; a copy.
std::optional<modernhotspot::WinRTOperationTrace> LatestWinRTOperationTrace(
    const Error& err, const std::vector<modernhotspot::Diagnostic>& records);

// "preflight", "prepare", "invoke", "cleanup" or "verify" from the modern
// error's phase.
std::string ModernV2Phase(const Error& err);
// "none", "timeout", "hresult", "win32", "winrt" or "internal".
std::string ModernV2Domain(const Error& err);
// The first native code of the chain within 0 to 4294967295, else the
// first Windows error number in that range.
std::optional<int64_t> ModernV2NativeCode(const Error& err);

// The matching fields' TUN readiness part; nothing when the summary has no
// TUN operational status.
void AppendTUNReadinessMatching(telemetry::Extra& matching, const ModernProfileSummary& summary);
// The operation fields of a trace's result.
void AppendWinRTResultOperation(telemetry::Extra& operation,
                                const modernhotspot::WinRTOperationTrace& trace);

// One engine event as the reporter's Emit takes it.
struct EngineEventRecord {
  std::string step;
  std::string result;
  std::string code;
  std::string message;
  int64_t duration_ms = 0;
  telemetry::Extra extra;
};

// The events of a "modern_start_tethering" operation: a "pre_start" event
// when a trace is known (sent first), then the start's own; and the trace
// to keep for the clean-up.
struct ModernStartV2 {
  std::optional<modernhotspot::WinRTOperationTrace> trace;
  std::optional<EngineEventRecord> pre;
  EngineEventRecord start;
};
ModernStartV2 BuildModernStartV2(const Error& err,
                                 const std::vector<modernhotspot::Diagnostic>& records,
                                 const ControllerAttemptEvent& event);
EngineEventRecord BuildModernStartPreV2(std::string_view code,
                                        const modernhotspot::WinRTOperationTrace& trace,
                                        const ModernProfileSummary& summary);

// The reported residue of a clean-up, in the order "ics", "hotspot_adapter",
// "route_journal"; ["none"] when there is none.
std::vector<std::string> CleanupResidualList(const Error& err,
                                             const modernhotspot::WinRTOperationCleanup& cleanup,
                                             const winnet::DiagnosticSnapshot& snapshot);
// A stop step of that name is among the clean-up's.
bool CleanupHasStep(const modernhotspot::WinRTOperationCleanup& cleanup, std::string_view step);

// The clean-up event from the start's trace (its clean-up part replaced,
// which is the trace to keep) and the residue found.
struct ModernCleanupV2 {
  modernhotspot::WinRTOperationTrace trace;
  EngineEventRecord event;
};
ModernCleanupV2 BuildModernCleanupV2(const Error& err,
                                     const modernhotspot::WinRTOperationCleanup& cleanup,
                                     modernhotspot::WinRTOperationTrace trace, bool owned,
                                     const winnet::DiagnosticSnapshot& snapshot);

}  // namespace vx::wifi
