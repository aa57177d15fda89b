/*
 * Reduces the many ways a connect attempt can fail to one row of a fixed table.
 * FunnelFailureInputCode first picks a raw code from the status, the error chain or the step;
 * ClassifyFunnelFailure then resolves that code and the step to a listed code, going through the
 * step tables when the code itself is not listed. CanonicalFunnelStep supplies the coarser step
 * used for the last of those lookups. The tables are constexpr and the functions keep no state
 * between calls, but the tables refer to each other by plain strings, so a word changed in one
 * must be changed in the others.
 */
#include "wifi/reporting/failure_classification.h"

#include "engine/up_error.h"
#include "modernhotspot/op_error.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/underlay/physical_underlay_error.h"

namespace vx::wifi {
namespace {

// The order has no meaning.
constexpr FailureCodeRow kFailureCodes[] = {
    {"no_wifi_hardware", "incompatible", 0, "contact_support"},
    {"wlan_service_stopped", "user_fixable", 1, "start_wlan"},
    {"wifi_adapter_disabled", "user_fixable", 1, "enable_adapter"},
    {"wifi_driver_error", "user_fixable", 1, "update_driver"},
    {"hotspot_driver_unsupported", "incompatible", 0, "update_driver"},
    {"windows_unsupported", "incompatible", 0, "open_help"},
    {"local_policy_blocked", "local_policy", 1, "recheck"},
    {"band_unsupported", "incompatible", 0, "retry_24g"},
    {"wifi_adapter_initializing", "transient", 1, "recheck"},
    {"hotspot_start_transient", "transient", 1, "recheck"},
    {"no_usable_node", "server", 1, "recheck"},
    {"quota_exhausted", "payment", 0, "recharge"},
    {"backend_config", "local_policy", 0, "contact_support"},
    {"modern_backend_init", "local_policy", 0, "contact_support"},
    {"feature_disabled", "incompatible", 0, "open_help"},
    {"feature_gate_failed", "transient", 1, "recheck"},
    {"invalid_request", "local_policy", 0, "contact_support"},
    {"profile_not_found", "user_fixable", 0, "open_device_manager"},
    {"profile_ambiguous", "user_fixable", 0, "open_device_manager"},
    {"wifi_adapter_not_found", "user_fixable", 0, "open_device_manager"},
    {"wifi_adapter_ambiguous", "user_fixable", 0, "open_device_manager"},
    {"tun_not_ready", "transient", 1, "recheck"},
    {"tun_readiness_failed", "transient", 1, "recheck"},
    {"inspect_failed", "transient", 1, "recheck"},
    {"capability_disabled", "incompatible", 0, "update_driver"},
    {"capability_unavailable", "incompatible", 0, "update_driver"},
    {"attempt_active", "local_policy", 1, "recheck"},
    {"journal_conflict", "local_policy", 0, "reset_state"},
    {"journal_failed", "local_policy", 0, "contact_support"},
    {"prepare_failed", "local_policy", 1, "recheck"},
    {"prepare_result_invalid", "local_policy", 0, "contact_support"},
    {"modern_prepare_pins", "local_policy", 1, "recheck"},
    {"physical_underlay_unavailable", "user_fixable", 1, "recheck"},
    {"foreign_tun_inactive", "local_policy", 1, "recheck"},
    {"foreign_tun_present", "local_policy", 1, "recheck"},
    {"foreign_tun_route_takeover", "local_policy", 1, "recheck"},
    {"foreign_tun_subnet_overlap", "local_policy", 1, "recheck"},
    {"foreign_tun_wfp_policy", "local_policy", 1, "recheck"},
    {"foreign_tun_owner_unknown", "local_policy", 1, "recheck"},
    {"foreign_tun_stop_denied", "local_policy", 0, "contact_support"},
    {"foreign_tun_postcheck_failed", "local_policy", 0, "contact_support"},
    {"start_failed", "user_fixable", 1, "recheck"},
    {"start_timeout", "transient", 1, "recheck"},
    {"start_result_invalid", "transient", 1, "recheck"},
    {"band_config_failed", "user_fixable", 1, "retry_24g"},
    {"band_readback_mismatch", "user_fixable", 1, "retry_24g"},
    {"stop_failed", "local_policy", 0, "contact_support"},
    {"wifi_off", "user_fixable", 1, "enable_adapter"},
    {"operation_in_progress", "transient", 1, "recheck"},
    {"band_interference", "transient", 1, "recheck"},
    {"foreign_hotspot", "local_policy", 0, "open_help"},
    {"mobile_broadband_off", "user_fixable", 1, "enable_adapter"},
    {"entitlement_timeout", "transient", 1, "recheck"},
    {"entitlement_required", "local_policy", 0, "open_help"},
    {"bluetooth_off", "user_fixable", 1, "enable_adapter"},
    {"network_limited", "transient", 1, "recheck"},
    {"radio_restriction", "local_policy", 0, "open_help"},
    {"winrt_status_unknown", "transient", 1, "recheck"},
    {"status_unavailable", "transient", 1, "recheck"},
    {"stop_result_invalid", "local_policy", 0, "contact_support"},
    {"recovery_failed", "local_policy", 0, "reset_state"},
    {"stale_generation", "transient", 1, "recheck"},
    {"port_conflict", "local_policy", 1, "recheck"},
    {"fetch_config", "server", 1, "recheck"},
    {"engine_local", "local_policy", 1, "recheck"},
    {"tun_conflict", "local_policy", 1, "recheck"},
    {"legacy_wlan_service_unavailable", "user_fixable", 1, "start_wlan"},
    {"legacy_no_physical_wlan", "incompatible", 0, "contact_support"},
    {"legacy_no_wlan_interface", "user_fixable", 1, "enable_adapter"},
    {"legacy_hosted_network_unsupported", "incompatible", 0, "update_driver"},
    {"legacy_hosted_network_probe_failed", "transient", 1, "recheck"},
    {"legacy_transient_inactive_exhausted", "transient", 1, "recheck"},
    {"legacy_state_unknown_or_query_failed", "transient", 1, "recheck"},
    {"legacy_command_failed", "user_fixable", 1, "recheck"},
    {"legacy_timeout", "transient", 1, "recheck"},
    {"legacy_cancelled", "transient", 1, "recheck"},
    {"legacy_ownership_prepare_failed", "local_policy", 0, "contact_support"},
    {"legacy_ownership_journal_failed", "local_policy", 0, "contact_support"},
    {"legacy_preheal_probe_failed", "transient", 1, "recheck"},
    {"legacy_preheal_active_ics", "local_policy", 0, "open_help"},
    {"legacy_preheal_udp_67", "local_policy", 0, "open_help"},
    {"legacy_preheal_hosted_adapter", "local_policy", 0, "open_help"},
    {"legacy_preheal_gateway_137", "local_policy", 0, "open_help"},
    {"legacy_preheal_firewall", "local_policy", 0, "open_help"},
    {"legacy_preheal_multiple", "local_policy", 0, "open_help"},
    {"legacy_preheal_cancelled", "transient", 1, "recheck"},
    {"preheal_residue", "local_policy", 0, "open_help"},
    {"config_fetch_failed", "server", 1, "recheck"},
    {"core_start_failed", "local_policy", 1, "recheck"},
    {"tun_start_failed", "local_policy", 1, "recheck"},
    {"connectivity_failed", "server", 1, "recheck"},
    {"hotspot_start_failed", "user_fixable", 1, "recheck"},
    {"ics_bind_failed", "local_policy", 1, "recheck"},
    {"dhcp_preflight_failed", "local_policy", 1, "recheck"},
    {"dhcp_start_failed", "local_policy", 1, "recheck"},
    {"unknown", "user_fixable", 1, "recheck"},
    {"gateway_adapter_unsupported", "incompatible", 0, "open_help"},
    {"gateway_admin_required", "user_fixable", 1, "recheck"},
    {"gateway_no_default_route", "user_fixable", 1, "recheck"},
    {"gateway_no_private_ipv4", "incompatible", 0, "open_help"},
    {"gateway_prefix_unsupported", "incompatible", 0, "open_help"},
    {"gateway_network_profile_unavailable", "user_fixable", 1, "recheck"},
    {"gateway_enterprise_network_unsupported", "incompatible", 0, "open_help"},
    {"gateway_ipv6_bypass_risk", "local_policy", 1, "recheck"},
    {"gateway_candidate_probe_failed", "transient", 1, "recheck"},
    {"gateway_ownership_journal", "local_policy", 1, "recheck"},
    {"gateway_forwarding_setup", "local_policy", 1, "recheck"},
    {"gateway_forwarding_verify", "local_policy", 1, "recheck"},
    {"gateway_cleanup_failed", "local_policy", 0, "contact_support"},
    {"modern_wifi_adapter_problem", "user_fixable", 0, "open_device_manager"},
    {"offline_recovery", "local_policy", 0, "reset_state"},
};

// The funnel step repeats what CanonicalFunnelStep returns for the same name, and the two must be
// edited together: "bypass_setup" gives "ics_bind" here and in kCanonicalSteps, while
// "attempt_start" is "unknown" here and has no entry there. The safe flag is independent of the
// funnel step; "backend_config" maps to "unknown" and is still safe.
constexpr AttemptStepRow kAttemptSteps[] = {
    {"attempt_start", "unknown", false},
    {"backend_config", "unknown", true},
    {"modern_backend_init", "unknown", true},
    {"offline_recovery", "unknown", true},
    {"offline_recovery_reset", "unknown", true},
    {"off", "unknown", false},
    {"connected", "engine_ready", false},
    {"quota_exhausted", "unknown", false},
    {"quota_teardown_failed", "unknown", false},
    {"teardown_failed", "unknown", true},
    {"wifi_hardware_absent", "unknown", false},
    {"modern_wifi_adapter_probe", "compatibility_preflight", false},
    {"modern_recovery", "compatibility_preflight", true},
    {"modern_static_probe", "compatibility_preflight", true},
    {"modern_tun_preflight", "compatibility_preflight", true},
    {"fetch_config", "config_fetch", true},
    {"foreign_tun_preflight", "compatibility_preflight", true},
    {"modern_physical_routes", "unknown", true},
    {"modern_prepare_pins", "unknown", true},
    {"dataplane", "core_start", true},
    {"engine_local", "unknown", false},
    {"port_conflict", "unknown", false},
    {"tun_conflict", "unknown", false},
    {"tun_up", "tun_up", true},
    {"modern_hotspot_start", "hotspot_start", true},
    {"node_ready", "connectivity", true},
    {"preheal_residue", "unknown", true},
    {"legacy_hotspot_preflight", "legacy_hotspot_preflight", true},
    {"dhcp_preflight", "dhcp_preflight", true},
    {"hotspot_start", "hotspot_start", true},
    {"hotspot_adapter_wait", "hotspot_start", true},
    {"bypass_setup", "ics_bind", true},
    {"ics_bind", "ics_bind", true},
    {"dhcp_authority", "dhcp_start", true},
    {"gateway_recovery", "compatibility_preflight", true},
    {"gateway_tun_preflight", "compatibility_preflight", true},
    {"gateway_preflight", "compatibility_preflight", true},
    {"gateway_physical_routes", "compatibility_preflight", true},
    {"gateway_prepare_pins", "compatibility_preflight", true},
    {"gateway_forwarding", "connectivity", true},
    {"gateway_ready_for_setup", "wait_device", true},
    {"gateway_detecting", "wait_device", true},
    {"gateway_device_observed", "wait_device", true},
};

// The funnel steps in kAttemptSteps and the targets in kCanonicalSteps are drawn from this list.
// Nothing in the lookups checks that, so a new funnel step has to be added here as well.
constexpr std::string_view kFunnelSteps[] = {"tun_up",
                                             "ics_bind",
                                             "engine_ready",
                                             "core_start",
                                             "dhcp_start",
                                             "connectivity",
                                             "wait_device",
                                             "config_fetch",
                                             "hotspot_start",
                                             "dhcp_preflight",
                                             "compatibility_preflight",
                                             "legacy_hotspot_preflight",
                                             "unknown"};

// One key and its target, used by three tables whose targets differ in kind: failure codes in
// kStepCodes and kFunnelStepCodes, funnel steps in kCanonicalSteps.
struct StepMapping {
  std::string_view step;
  std::string_view to;
};

// Steps that classify as a code of their own when the code is not listed.
constexpr StepMapping kStepCodes[] = {
    {"backend_config", "backend_config"},
    {"modern_backend_init", "modern_backend_init"},
    {"modern_static_probe", "modern_backend_init"},
    {"modern_recovery", "recovery_failed"},
    {"gateway_recovery", "recovery_failed"},
    {"preheal_residue", "preheal_residue"},
    {"modern_prepare_pins", "modern_prepare_pins"},
    {"gateway_prepare_pins", "modern_prepare_pins"},
    {"modern_tun_preflight", "tun_conflict"},
    {"gateway_tun_preflight", "tun_conflict"},
    {"foreign_tun_preflight", "foreign_tun_owner_unknown"},
    {"modern_physical_routes", "physical_underlay_unavailable"},
    {"gateway_physical_routes", "physical_underlay_unavailable"},
};

// The code a funnel step stands for when nothing else decides.
constexpr StepMapping kFunnelStepCodes[] = {
    {"tun_up", "tun_start_failed"},
    {"ics_bind", "ics_bind_failed"},
    {"core_start", "core_start_failed"},
    {"dhcp_start", "dhcp_start_failed"},
    {"config_fetch", "config_fetch_failed"},
    {"connectivity", "connectivity_failed"},
    {"hotspot_start", "hotspot_start_failed"},
    {"dhcp_preflight", "dhcp_preflight_failed"},
    {"legacy_hotspot_preflight", "hotspot_start_failed"},
};

// "modern_prepare_pins" and "modern_physical_routes" are not here: unlike
// their gateway counterparts they map to "unknown".
constexpr StepMapping kCanonicalSteps[] = {
    {"tun_up", "tun_up"},
    {"ics_bind", "ics_bind"},
    {"bypass_setup", "ics_bind"},
    {"connected", "engine_ready"},
    {"engine_ready", "engine_ready"},
    {"dataplane", "core_start"},
    {"core_start", "core_start"},
    {"dhcp_start", "dhcp_start"},
    {"dhcp_authority", "dhcp_start"},
    {"node_ready", "connectivity"},
    {"connectivity", "connectivity"},
    {"gateway_forwarding", "connectivity"},
    {"wait_device", "wait_device"},
    {"gateway_detecting", "wait_device"},
    {"gateway_device_observed", "wait_device"},
    {"gateway_ready_for_setup", "wait_device"},
    {"fetch_config", "config_fetch"},
    {"config_fetch", "config_fetch"},
    {"hotspot_start", "hotspot_start"},
    {"modern_hotspot_start", "hotspot_start"},
    {"hotspot_adapter_wait", "hotspot_start"},
    {"dhcp_preflight", "dhcp_preflight"},
    {"modern_recovery", "compatibility_preflight"},
    {"gateway_recovery", "compatibility_preflight"},
    {"gateway_preflight", "compatibility_preflight"},
    {"modern_static_probe", "compatibility_preflight"},
    {"modern_tun_preflight", "compatibility_preflight"},
    {"gateway_prepare_pins", "compatibility_preflight"},
    {"foreign_tun_preflight", "compatibility_preflight"},
    {"gateway_tun_preflight", "compatibility_preflight"},
    {"gateway_physical_routes", "compatibility_preflight"},
    {"modern_wifi_adapter_probe", "compatibility_preflight"},
    {"legacy_hotspot_preflight", "legacy_hotspot_preflight"},
};

// Linear scan on exact bytes, where the first match wins. A miss is an empty view, so a table must
// not hold an empty target: callers would take it for a miss.
std::string_view Lookup(std::span<const StepMapping> table, std::string_view key) {
  for (const StepMapping& m : table) {
    if (m.step == key) return m.to;
  }
  return {};
}

// Copies the row's views into strings, so the result owns its text and can be changed or kept
// apart from the table.
FailureClassification FromRow(const FailureCodeRow& row) {
  return {.code = std::string(row.code),
          .failure_class = std::string(row.failure_class),
          .retryable = row.retryable,
          .next_action = std::string(row.next_action)};
}

// Dereferences the lookup without a null check. The precondition holds because each target in
// kStepCodes and kFunnelStepCodes, and "unknown" itself, has a row in kFailureCodes; removing or
// renaming such a row, or adding a target without one, would dereference null.
FailureClassification ClassifyListed(std::string_view code) {
  // Only listed codes reach here.
  return FromRow(*FindFailureCode(code));
}

}  // namespace

// The three spans view constexpr arrays with static storage, so they stay valid for the life of
// the program and need no copy.
std::span<const FailureCodeRow> FailureCodeTable() { return kFailureCodes; }
std::span<const AttemptStepRow> AttemptStepTable() { return kAttemptSteps; }
std::span<const std::string_view> FunnelSteps() { return kFunnelSteps; }

// Returns a pointer into the static table, which the caller must not free and may keep. If a code
// were listed twice, the later row would never be found.
const FailureCodeRow* FindFailureCode(std::string_view code) {
  for (const FailureCodeRow& row : kFailureCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Knows attempt steps only. A funnel step that is not also an attempt step, such as "engine_ready"
// or "core_start", gives null although CanonicalFunnelStep accepts it, so callers must handle
// null.
const AttemptStepRow* FindAttemptStep(std::string_view step) {
  for (const AttemptStepRow& row : kAttemptSteps) {
    if (row.step == step) return &row;
  }
  return nullptr;
}

// Tries sources from most to least specific and stops at the first hit. Code "port_conflict" with
// step "tun_up" stays "port_conflict"; an unlisted code with step "gateway_tun_preflight" becomes
// "tun_conflict"; the same code with step "tun_up" becomes "tun_start_failed".
FailureClassification ClassifyFunnelFailure(std::string_view code, std::string_view step) {
  // "unknown" has a row of its own, so without the first test it would match here and the step
  // would never be consulted.
  if (code != kUnknownCode && FindFailureCode(code) != nullptr) return ClassifyListed(code);
  // The steps in kStepCodes map to "compatibility_preflight" or to "unknown" as funnel steps, and
  // neither has a default code. Without this lookup they would all end as "unknown".
  if (std::string_view own = Lookup(kStepCodes, step); !own.empty()) return ClassifyListed(own);
  // Goes through the funnel step so that related steps share one default: "hotspot_adapter_wait"
  // becomes "hotspot_start" and then "hotspot_start_failed".
  if (std::string_view fallback = Lookup(kFunnelStepCodes, CanonicalFunnelStep(step));
      !fallback.empty()) {
    return ClassifyListed(fallback);
  }
  // Reached, for example, with an unlisted code and step "gateway_detecting": its funnel step
  // "wait_device" has no default code. The same holds for "engine_ready",
  // "compatibility_preflight" and "unknown".
  return ClassifyListed(kUnknownCode);
}

// The returned view points to static text, never into the argument, so it may outlive the step
// passed in. An empty step has no entry and gives "unknown".
std::string_view CanonicalFunnelStep(std::string_view step) {
  std::string_view to = Lookup(kCanonicalSteps, step);
  return to.empty() ? kUnknownFunnelStep : to;
}

// The first non-empty source wins, and the order matters when an error chain carries several
// codes: a gateway code hides an engine code in the same chain. The result is not checked against
// kFailureCodes; an unlisted one is left for ClassifyFunnelFailure to resolve from the step.
std::string FunnelFailureInputCode(std::string_view status_code, const Error& err,
                                   std::string_view step,
                                   const LegacyFailureCodeFunc& legacy_code) {
  // Taken as it is, even when it reads "unknown". In that case err is not inspected, and the
  // classification rests on the step alone.
  if (!status_code.empty()) return std::string(status_code);
  if (std::string code = winnet::GatewayCodeOf(err); !code.empty()) return code;
  // Tested for presence, not for emptiness as the string codes around it are: the code is a value
  // that has to be turned into its name.
  if (auto code = winnet::ForeignTunCodeOf(err)) {
    return std::string(winnet::ForeignTunCodeName(*code));
  }
  if (std::string_view code = winnet::PhysicalUnderlayCodeOf(err); !code.empty()) {
    return std::string(code);
  }
  // Calling an empty std::function throws std::bad_function_call, so the callback is tested before
  // use.
  if (legacy_code) {
    if (std::string code = legacy_code(err); !code.empty()) return code;
  }
  if (std::string code = engine::CodeOf(err); !code.empty()) return code;
  if (modernhotspot::ErrorCode code = modernhotspot::ErrorCodeOf(err); !code.empty()) {
    return code.str();
  }
  // A step name can itself be a listed code. With no other code, step "fetch_config" is returned
  // and classifies as the listed "fetch_config", whereas an unlisted code with that step ends as
  // "config_fetch_failed". A step that is not a code, such as "dataplane", falls through the step
  // tables to "core_start_failed".
  if (!step.empty()) return std::string(step);
  // Reached only when the step is empty too; it keeps the result from ever being empty.
  return std::string(kUnknownCode);
}

// Checks form only, not membership in kFailureCodes, so an unlisted code can pass. Its point is to
// let such a code travel beside the classification that replaced it.
bool SafeOriginalFailureCode(std::string_view code) {
  // The length is counted in bytes: 64 pass, 65 do not. The empty case must be refused here,
  // because the loop below would accept it.
  if (code.empty() || code.size() > 64 || code == kUnknownCode) return false;
  for (char c : code) {
    // Explicit ranges keep the test independent of the locale. Bytes of 0x80 and above fail
    // whether char is signed or not, so text outside ASCII is refused, as are "Port_Conflict" at
    // its first letter and "port-conflict" at the hyphen.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace vx::wifi
