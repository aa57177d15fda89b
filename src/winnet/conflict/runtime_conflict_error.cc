/*
 * Builds the error for a refused start or a failed probe, and cleans up probe diagnostics. The
 * error's text shows only known reasons and phases, while the attached detail keeps the reason,
 * phase and diagnostics as they were passed. Normalizing the diagnostics is a separate call that
 * the error builder does not make.
 */
#include "winnet/conflict/runtime_conflict_error.h"

#include <algorithm>
#include <memory>

#include "base/strcat.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

constexpr std::int64_t kMaxElapsedMs = 60000;

constexpr std::string_view kReasons[] = {
    kConflictUdp67,    kConflictHostedAdapter, kConflictGateway137, kConflictFirewall,
    kConflictMultiple, kConflictActiveIcs,     kConflictProbeFailed};
constexpr std::string_view kPhases[] = {kConflictPhaseService, kConflictPhaseAdapters,
                                        kConflictPhaseFirewall, kConflictPhaseIcs};

std::string OneOf(std::string_view value, std::string_view a, std::string_view b) {
  return std::string(value == a || value == b ? value : kDiagUnknown);
}

}  // namespace

RuntimeConflictProbeDiagnostics NormalizeRuntimeConflictProbeDiagnostics(
    RuntimeConflictProbeDiagnostics d) {
  for (std::int64_t* ms :
       {&d.service_elapsed_ms, &d.adapters_elapsed_ms, &d.firewall_elapsed_ms, &d.ics_elapsed_ms}) {
    *ms = std::clamp<std::int64_t>(*ms, 0, kMaxElapsedMs);
  }
  d.shared_access_state = OneOf(d.shared_access_state, kDiagStateRunning, kDiagStateStopped);
  d.active_sharing = OneOf(d.active_sharing, kDiagActive, kDiagInactive);
  if (!IsPhaseOf(kHNetSharePhases, d.ics_subphase)) d.ics_subphase.clear();
  return d;
}

std::string_view NormalizedConflictReason(std::string_view reason) {
  for (std::string_view r : kReasons) {
    // Returns the table's entry, not the argument, so the view stays valid after the argument's
    // storage is gone.
    if (r == reason) return r;
  }
  return kConflictProbeFailed;
}

bool IsConflictPhase(std::string_view phase) {
  return std::find(std::begin(kPhases), std::end(kPhases), phase) != std::end(kPhases);
}

Error MakeRuntimeConflictError(std::string_view reason, std::string_view probe_phase,
                               const RuntimeConflictProbeDiagnostics& diagnostics,
                               const Error& cause) {
  auto detail = std::make_shared<RuntimeConflictError>();
  detail->reason = std::string(reason);
  detail->probe_phase = std::string(probe_phase);
  detail->diagnostics = diagnostics;
  std::string_view shown = NormalizedConflictReason(reason);
  std::string text = StrCat("runtime conflict check failed: reason=", shown);
  // Tests the normalized reason: an unlisted reason with phase "ics" reads "reason=probe_failed
  // phase=ics", while "firewall" shows no phase whatever was passed.
  if (shown == kConflictProbeFailed && IsConflictPhase(probe_phase)) {
    text += StrCat(" phase=", probe_phase);
  }
  return WithDetail(std::move(detail), {}, std::move(text), cause);
}

}  // namespace vx::winnet
