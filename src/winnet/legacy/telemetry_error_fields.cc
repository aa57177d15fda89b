/*
 * Flattens a legacy failure into one JSON object for telemetry. The error is tested against three
 * detail types in a fixed order, and the first match alone supplies the fields, with "operation"
 * telling the shapes apart.
 */
#include "winnet/legacy/telemetry_error_fields.h"

#include "winnet/conflict/runtime_conflict_error.h"
#include "winnet/legacy/legacy_preflight.h"
#include "winnet/legacy/legacy_start_error.h"

namespace vx::winnet {

std::optional<nlohmann::json> TelemetryErrorFields(const Error& err) {
  if (const auto* conflict = As<RuntimeConflictError>(err)) {
    RuntimeConflictProbeDiagnostics d =
        NormalizeRuntimeConflictProbeDiagnostics(conflict->diagnostics);
    nlohmann::json fields = {
        {"operation", "legacy_runtime_conflict_probe"},
        {"reason", NormalizedConflictReason(conflict->reason)},
        {"service_elapsed_ms", d.service_elapsed_ms},
        {"adapters_elapsed_ms", d.adapters_elapsed_ms},
        {"firewall_elapsed_ms", d.firewall_elapsed_ms},
        {"ics_elapsed_ms", d.ics_elapsed_ms},
        {"shared_access_state", d.shared_access_state},
        {"active_sharing", d.active_sharing},
        {"udp_67_owner_present", d.udp_67_owner_present},
    };
    // These two keys are left out when there is no valid phase or subphase, so a consumer must
    // expect them to be absent.
    if (IsConflictPhase(conflict->probe_phase)) fields["probe_phase"] = conflict->probe_phase;
    if (!d.ics_subphase.empty()) fields["ics_subphase"] = d.ics_subphase;
    return fields;
  }
  // Normalized again because the attached record may hold words outside the known sets.
  if (const auto* start = As<LegacyHotspotStartError>(err)) {
    LegacyHotspotStartError n = start->Normalized();
    return nlohmann::json{
        {"operation", "legacy_hotspot_start"},
        {"reason", n.reason},
        {"phase", n.phase},
        {"error_kind", n.error_kind},
        {"exit_code", n.exit_code},
        {"hosted_network_supported", n.hosted_supported},
        {"hosted_network_status", n.hosted_status},
    };
  }
  if (const auto* preflight = As<LegacyPreflightError>(err)) {
    // The outer braces make an object, not an array, because each element is a pair starting with
    // a string.
    return nlohmann::json{{"operation", "legacy_hotspot_preflight"}, {"reason", preflight->reason}};
  }
  return std::nullopt;
}

}  // namespace vx::winnet
