/*
 * Decides whether a funnel event is acceptable by finding its name in one table and testing each
 * attribute with the check stored for its key. The table is built once, on first use, from the
 * text sets at the top and small closures, and is only read afterwards. ValidateFunnelAttributes
 * finds the row, picks the required keys that apply and passes them with the optional ones to
 * ValidateFunnelAttrs, which stops at the first refusal. Questions about an event's class are
 * answered partly from the row and partly from short name lists, so the lists and the rows have to
 * agree.
 */
#include "telemetry/funnel/funnel_catalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vx::telemetry {
namespace {

// Accepted as failure_code and, in the two gateway fallback events, as reason_code.
// FunnelFailureCodes hands out this very array, so reordering it changes what callers see. A code
// that is not listed makes the whole event refused; it is not turned into "unknown".
constexpr std::string_view kFailureCodes[] = {
    "no_wifi_hardware",
    "wlan_service_stopped",
    "wifi_adapter_disabled",
    "wifi_driver_error",
    "hotspot_driver_unsupported",
    "windows_unsupported",
    "local_policy_blocked",
    "band_unsupported",
    "wifi_adapter_initializing",
    "hotspot_start_transient",
    "no_usable_node",
    "quota_exhausted",
    "backend_config",
    "modern_backend_init",
    "feature_disabled",
    "feature_gate_failed",
    "invalid_request",
    "profile_not_found",
    "profile_ambiguous",
    "tun_not_ready",
    "tun_readiness_failed",
    "wifi_adapter_not_found",
    "wifi_adapter_ambiguous",
    "inspect_failed",
    "capability_disabled",
    "capability_unavailable",
    "attempt_active",
    "journal_conflict",
    "journal_failed",
    "prepare_failed",
    "prepare_result_invalid",
    "modern_prepare_pins",
    "physical_underlay_unavailable",
    "foreign_tun_inactive",
    "foreign_tun_present",
    "foreign_tun_route_takeover",
    "foreign_tun_subnet_overlap",
    "foreign_tun_wfp_policy",
    "foreign_tun_owner_unknown",
    "foreign_tun_stop_denied",
    "foreign_tun_postcheck_failed",
    "start_failed",
    "start_timeout",
    "start_result_invalid",
    "band_config_failed",
    "band_readback_mismatch",
    "wifi_off",
    "operation_in_progress",
    "band_interference",
    "foreign_hotspot",
    "mobile_broadband_off",
    "entitlement_timeout",
    "entitlement_required",
    "bluetooth_off",
    "network_limited",
    "radio_restriction",
    "winrt_status_unknown",
    "status_unavailable",
    "stop_failed",
    "stop_result_invalid",
    "recovery_failed",
    "stale_generation",
    "port_conflict",
    "fetch_config",
    "engine_local",
    "tun_conflict",
    "legacy_wlan_service_unavailable",
    "legacy_no_physical_wlan",
    "legacy_no_wlan_interface",
    "legacy_hosted_network_unsupported",
    "legacy_hosted_network_probe_failed",
    "legacy_transient_inactive_exhausted",
    "legacy_state_unknown_or_query_failed",
    "legacy_command_failed",
    "legacy_timeout",
    "legacy_cancelled",
    "legacy_ownership_prepare_failed",
    "legacy_ownership_journal_failed",
    "legacy_preheal_probe_failed",
    "legacy_preheal_active_ics",
    "legacy_preheal_udp_67",
    "legacy_preheal_hosted_adapter",
    "legacy_preheal_gateway_137",
    "legacy_preheal_firewall",
    "legacy_preheal_multiple",
    "legacy_preheal_cancelled",
    "preheal_residue",
    "config_fetch_failed",
    "core_start_failed",
    "tun_start_failed",
    "connectivity_failed",
    "hotspot_start_failed",
    "ics_bind_failed",
    "dhcp_preflight_failed",
    "dhcp_start_failed",
    "gateway_adapter_unsupported",
    "gateway_admin_required",
    "gateway_no_default_route",
    "gateway_no_private_ipv4",
    "gateway_prefix_unsupported",
    "gateway_network_profile_unavailable",
    "gateway_enterprise_network_unsupported",
    "gateway_ipv6_bypass_risk",
    "gateway_candidate_probe_failed",
    "gateway_ownership_journal",
    "gateway_forwarding_setup",
    "gateway_forwarding_verify",
    "gateway_cleanup_failed",
    "modern_wifi_adapter_problem",
    "offline_recovery",
    "unknown",
};
// Adding or removing a code stops the build here until the number is changed as well; the header's
// comment states the same count.
static_assert(std::size(kFailureCodes) == 111);

// Matching is exact in this and the following sets, so "Transient" or a trailing space is refused.
constexpr std::string_view kFailureClasses[] = {"transient",    "user_fixable", "incompatible",
                                                "local_policy", "server",       "payment"};
// Serves both next_action in the failure group and action in recommended_action_clicked, so a
// shown action and the click on it use the same words.
constexpr std::string_view kNextActions[] = {
    "start_wlan", "enable_adapter", "open_device_manager", "update_driver", "retry_24g",
    "recheck",    "open_help",      "contact_support",     "recharge",      "reset_state"};
// Shared by screen, previous_screen and last_screen: a new screen added here is accepted under all
// three keys.
constexpr std::string_view kScreens[] = {
    "off",   "starting", "wait_device", "connected",       "low_quota",     "exhausted",
    "error", "support",  "fallback",    "gateway_confirm", "gateway_setup", "gateway_connected"};
// "unknown" is a value like the others and does not stand for a missing key: the rows that list
// left_bucket as required still refuse an event without it.
constexpr std::string_view kLeftBuckets[] = {"zero",      "lt_50mb", "50_100mb", "100_400mb",
                                             "400mb_1gb", "gte_1gb", "unknown"};
constexpr std::string_view kRechargeContexts[] = {"off_footer", "wait_footer", "connected_footer",
                                                  "low_quota",  "exhausted",   "recovery_failed"};
constexpr std::string_view kUptimeBuckets[] = {"lt_1m",   "1_5m",     "5_30m",
                                               "30_120m", "gte_120m", "unknown"};
// Checks failed_step of wifi_failed and current_step of wifi_cancelled. Some words, such as
// "wait_device", also occur in kScreens, but the sets are independent: "tun_up" is a step and no
// screen.
constexpr std::string_view kSteps[] = {"compatibility_preflight",
                                       "config_fetch",
                                       "core_start",
                                       "tun_up",
                                       "connectivity",
                                       "hotspot_start",
                                       "legacy_hotspot_preflight",
                                       "ics_bind",
                                       "dhcp_preflight",
                                       "dhcp_start",
                                       "engine_ready",
                                       "wait_device",
                                       "unknown"};
constexpr std::string_view kDeviceSources[] = {"dhcp_discover", "dhcp_ack", "authenticated_peer",
                                               "data_plane", "arp_fallback"};

// These are exactly the rows marked kForbidden below. The list is separate from the table, so a
// change to one needs the same change in the other.
constexpr std::string_view kAppEvents[] = {"app_started", "app_exited"};
// Repeats the names of the rows marked kOptional; IsAttemptOptionalFunnelEvent reads this list and
// not the row, so both must be kept in step.
constexpr std::string_view kAttemptOptionalEvents[] = {"screen_viewed", "connection_mode_selected",
                                                       "recharge_cta_shown", "recharge_clicked"};
constexpr std::string_view kChargeJourneyEvents[] = {"recharge_cta_shown", "recharge_clicked"};

// The type test has to come first: get_ref reads the text without copying it, but throws when the
// value is not a string.
bool TextIn(std::span<const std::string_view> set, const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(set.begin(), set.end(), text) != set.end();
}

bool NameIn(std::span<const std::string_view> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

Error Refuse(std::string_view code, std::string_view text) {
  return MakeError(code, std::string(text));
}

// Each row is filled by position: name, attempt rule, device flag, required checks, optional
// checks and, for one row, required_when_ok. The order carries meaning, because the first
// kUIEventRows rows are the UI events. A new row of another kind therefore belongs after
// failure_presented, while a new UI row goes before that boundary and needs kUIEventRows raised.
// kFunnelCatalogueRows has to follow either change.
std::vector<FunnelRow> BuildCatalogue() {
  using A = FunnelAttempt;
  const FunnelValueCheck failure_code = FunnelFailureCode;
  const FunnelValueCheck failure_class = FunnelFailureClass;
  const FunnelValueCheck next_action = FunnelNextAction;
  const FunnelValueCheck screen = FunnelScreen;
  const FunnelValueCheck left_bucket = FunnelLeftBucket;
  const FunnelValueCheck recharge_context = FunnelRechargeContext;
  const FunnelValueCheck uptime_bucket = FunnelUptimeBucket;
  const FunnelValueCheck step = FunnelStep;
  const FunnelValueCheck device_source = FunnelDeviceSource;
  // The numbers 0 and 1, not JSON booleans: FunnelInt64 yields nothing for true or false, so those
  // are refused.
  const FunnelValueCheck retryable = FunnelInteger(0, 1);
  const FunnelValueCheck client_count = FunnelInteger(0, 64);
  // Bounds are inclusive and nothing is clamped: a duration_ms of 600000 (ten minutes) passes,
  // while 600001 gets the whole event refused. Callers have to cap the value themselves.
  const FunnelValueCheck duration = FunnelInteger(0, 600000);
  const FunnelValueCheck active_ms = FunnelInteger(0, 604800000);
  // Only these exact numbers pass, so 65536 is accepted and 65537 is not. The sender has to reduce
  // its running count to one of the members first.
  const FunnelValueCheck bytes_bucket =
      FunnelIntegerSet({65536, 1048576, 10485760, 104857600, 524288000});
  // The group travels as a whole: a row that includes it requires all four keys, and leaving one
  // out fails the count check.
  const FunnelChecks failure = {{"failure_code", failure_code},
                                {"failure_class", failure_class},
                                {"retryable", retryable},
                                {"next_action", next_action}};
  // Joins two check maps. Both are taken by value, so merge moves nodes out of a copy and
  // `failure` stays whole for the next row. On a duplicate key the entry of `base` wins.
  auto with = [](FunnelChecks base, FunnelChecks more) {
    base.merge(more);
    return base;
  };

  // Only compatibility_preflight fills the last field. Its "fail" form needs result plus the four
  // failure keys, five in all, and its "ok" form needs result alone. With no optional keys,
  // {"result":"ok","failure_code":"unknown"} has two keys where one is allowed and is refused.
  std::vector<FunnelRow> rows = {
      {"app_started",
       A::kForbidden,
       false,
       {{"launch_reason", FunnelEnum({"user", "autostart", "upgrade", "recovery", "unknown"})}},
       {}},
      {"screen_viewed", A::kOptional, false, {{"screen", screen}}, {{"previous_screen", screen}}},
      {"connect_clicked",
       A::kRequired,
       false,
       {{"screen", screen}, {"left_bucket", left_bucket}},
       {}},
      {"retry_clicked",
       A::kRequired,
       false,
       {{"failure_code", failure_code}, {"retry_index", FunnelInteger(0, 100)}},
       {}},
      {"connection_mode_selected",
       A::kOptional,
       false,
       {{"mode", FunnelEnum({"auto", "hotspot", "gateway"})},
        {"source", FunnelEnum({"chooser", "fallback", "wait_timeout"})}},
       {}},
      {"hotspot_retry_requested",
       A::kRequired,
       false,
       {{"retry_index", FunnelInteger(1, 100)}},
       {}},
      {"gateway_fallback_offered", A::kRequired, false, {{"reason_code", failure_code}}, {}},
      {"gateway_fallback_accepted", A::kRequired, false, {{"reason_code", failure_code}}, {}},
      {"gateway_setup_shown",
       A::kRequired,
       false,
       {{"source", FunnelEnum({"start", "add_device"})}},
       {}},
      {"gateway_setup_action",
       A::kRequired,
       false,
       {{"action", FunnelEnum({"view_step", "change_ip", "detect", "add_device"})},
        {"step", FunnelInteger(1, 3)}},
       {}},
      {"gateway_device_observed",
       A::kRequired,
       false,
       {{"device_count", FunnelInteger(1, 64)}, {"evidence", FunnelEnum({"l2", "l3"})}},
       {}},
      {"recommended_action_clicked",
       A::kRequired,
       false,
       {{"action", next_action}, {"failure_code", failure_code}},
       {}},
      {"support_clicked",
       A::kRequired,
       false,
       {{"screen", screen}, {"failure_code", failure_code}},
       {}},
      {"recharge_cta_shown",
       A::kOptional,
       false,
       {{"context", recharge_context}, {"left_bucket", left_bucket}},
       {}},
      {"recharge_clicked",
       A::kOptional,
       false,
       {{"context", recharge_context}, {"left_bucket", left_bucket}},
       {}},
      {"disconnect_clicked",
       A::kRequired,
       false,
       {{"uptime_bucket", uptime_bucket}, {"client_count", client_count}},
       {}},
      {"app_exited",
       A::kForbidden,
       false,
       {{"last_screen", screen},
        {"terminal_stage", FunnelEnum({"none", "compatibility_preflight", "wifi_failed",
                                       "wifi_cancelled", "wifi_ready", "device_joined",
                                       "device_traffic", "quota_exhausted", "unknown"})},
        {"uptime_bucket", uptime_bucket}},
       {}},
      {"failure_presented", A::kRequired, false, with({{"screen", screen}}, failure), {}},
      {"hotspot_client_observed",
       A::kRequired,
       true,
       {{"source", device_source}, {"client_count", client_count}},
       {}},
      {"hotspot_client_joined",
       A::kRequired,
       true,
       {{"source", device_source}, {"join_latency_ms", duration}},
       {}},
      {"hotspot_client_left",
       A::kRequired,
       true,
       {{"leave_reason",
         FunnelEnum({"dhcp_release", "peer_timeout", "idle_timeout", "hotspot_stopped"})},
        {"active_ms", active_ms}},
       {}},
      {"hotspot_client_count_changed",
       A::kRequired,
       false,
       {{"previous_count", client_count}, {"client_count", client_count}},
       {}},
      {"compatibility_preflight",
       A::kRequired,
       false,
       with({{"result", FunnelEnum({"fail"})}}, failure),
       {},
       FunnelChecks{{"result", FunnelEnum({"ok"})}}},
      {"wifi_ready",
       A::kRequired,
       false,
       {{"backend",
         FunnelEnum({"winrt_tethering", "legacy_hosted_network", "gateway_router", "unknown"})}},
       {{"duration_ms", duration}}},
      {"wifi_failed",
       A::kRequired,
       false,
       with({{"failed_step", step}}, failure),
       {{"duration_ms", duration}}},
      {"wifi_cancelled",
       A::kRequired,
       false,
       {},
       {{"current_step", step}, {"elapsed_ms", duration}}},
      {"hotspot_client_traffic_started",
       A::kRequired,
       true,
       {{"traffic_class", FunnelEnum({"meta", "web", "media", "other", "unknown"})}},
       {}},
      {"hotspot_client_traffic_milestone",
       A::kRequired,
       true,
       {{"bytes_bucket", bytes_bucket}},
       {}},
      {"hotspot_client_sustained",
       A::kRequired,
       true,
       {{"active_ms", active_ms}, {"bytes_bucket", bytes_bucket}},
       {}},
  };
  return rows;
}

const std::vector<FunnelRow>& Catalogue() {
  // Built by the first caller; the language makes that initialisation thread-safe. The vector is
  // deliberately never deleted, so pointers and spans into it stay valid even while other static
  // objects are being destroyed at exit.
  static const std::vector<FunnelRow>* rows = new std::vector<FunnelRow>(BuildCatalogue());
  return *rows;
}

}  // namespace

std::optional<int64_t> FunnelInt64(const nlohmann::json& value) {
  // Unsigned values are tested first because is_number_integer is true for them too. Without this
  // branch, 2^63 would reach the signed conversion below and come out negative.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  // A whole number may arrive as a double, so 3.0 gives 3 while 3.5 gives nothing.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    constexpr double kTwo63 = 9223372036854775808.0;
    // NaN and the infinities are excluded first, then fractions, then the range. The range test
    // must precede the cast, since converting a double that does not fit is undefined behaviour.
    // -2^63 is representable and passes, hence the strict comparison on that side only.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) {
      return std::nullopt;
    }
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

FunnelValueCheck FunnelEnum(std::initializer_list<std::string_view> members) {
  // The members are copied into owned strings because the closure lives on in the table, long
  // after the initializer list's array is gone.
  return [set = std::vector<std::string>(members.begin(), members.end())](
             const nlohmann::json& value) {
    if (!value.is_string()) return false;
    return std::find(set.begin(), set.end(), value.get_ref<const std::string&>()) != set.end();
  };
}

// FunnelInteger(1, 3) accepts 2 and 2.0 and refuses 0, 4, 2.5 and the text "2". If min exceeds
// max, nothing passes.
FunnelValueCheck FunnelInteger(int64_t min, int64_t max) {
  return [min, max](const nlohmann::json& value) {
    const std::optional<int64_t> v = FunnelInt64(value);
    return v && *v >= min && *v <= max;
  };
}

FunnelValueCheck FunnelIntegerSet(std::initializer_list<int64_t> members) {
  // Copied for the same lifetime reason as in FunnelEnum. Comparison happens after conversion, so
  // 65536.0 equals the member 65536.
  return [set = std::vector<int64_t>(members)](const nlohmann::json& value) {
    const std::optional<int64_t> v = FunnelInt64(value);
    return v && std::find(set.begin(), set.end(), *v) != set.end();
  };
}

bool FunnelFailureCode(const nlohmann::json& v) { return TextIn(kFailureCodes, v); }
bool FunnelFailureClass(const nlohmann::json& v) { return TextIn(kFailureClasses, v); }
bool FunnelNextAction(const nlohmann::json& v) { return TextIn(kNextActions, v); }
bool FunnelScreen(const nlohmann::json& v) { return TextIn(kScreens, v); }
bool FunnelLeftBucket(const nlohmann::json& v) { return TextIn(kLeftBuckets, v); }
bool FunnelRechargeContext(const nlohmann::json& v) { return TextIn(kRechargeContexts, v); }
bool FunnelUptimeBucket(const nlohmann::json& v) { return TextIn(kUptimeBuckets, v); }
bool FunnelStep(const nlohmann::json& v) { return TextIn(kSteps, v); }
bool FunnelDeviceSource(const nlohmann::json& v) { return TextIn(kDeviceSources, v); }

std::span<const std::string_view> FunnelFailureCodes() { return kFailureCodes; }

std::span<const FunnelRow> FunnelCatalogue() { return Catalogue(); }

// Scans the rows in order and compares the exact name. The pointer refers to the shared table and
// needs no release.
const FunnelRow* FindFunnelRow(std::string_view name) {
  for (const FunnelRow& row : Catalogue()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool IsAppFunnelEvent(std::string_view name) { return NameIn(kAppEvents, name); }

bool IsAttemptOptionalFunnelEvent(std::string_view name) {
  return NameIn(kAttemptOptionalEvents, name);
}

// Derived from the row, so a change of its attempt rule takes effect here at once. An unknown name
// gives false, which is not the same as "needs no attempt"; callers validate the name as well.
bool IsAttemptBoundFunnelEvent(std::string_view name) {
  const FunnelRow* row = FindFunnelRow(name);
  return row != nullptr && row->attempt == FunnelAttempt::kRequired;
}

bool IsDeviceFunnelEvent(std::string_view name) {
  const FunnelRow* row = FindFunnelRow(name);
  return row != nullptr && row->device_hash;
}

bool AllowsChargeJourney(std::string_view name) { return NameIn(kChargeJourneyEvents, name); }

// Runs in three passes: size, then required keys, then the remaining ones. The order decides which
// code a map with several faults gets.
Error ValidateFunnelAttrs(const FunnelAttributes& attrs, const FunnelChecks& required,
                          const FunnelChecks* optional) {
  static const FunnelAttributes kEmpty = FunnelAttributes::object();
  // Both branches are lvalues of the same const type, so this binds a reference and copies
  // nothing; the static empty object outlives it.
  const FunnelAttributes& map = attrs.is_null() ? kEmpty : attrs;
  if (!map.is_object()) return Refuse(kFunnelCountCode, kFunnelAttributesNotObject);
  const size_t optional_count = optional != nullptr ? optional->size() : 0;
  // screen_viewed has one required and one optional key, so one or two keys go on to the next
  // pass, while none or three are refused here. A missing required key can still slip through this
  // test when an optional one takes its place; the next loop catches that.
  if (map.size() < required.size() || map.size() > required.size() + optional_count) {
    return Refuse(kFunnelCountCode, kFunnelAttributeCountMismatch);
  }
  // Goes through the expected keys and not the given ones, so an absent key is noticed. Absence
  // and a bad value get the same refusal.
  for (const auto& [key, check] : required) {
    auto it = map.find(key);
    if (it == map.end() || !check(*it)) {
      return Refuse(kFunnelRequiredCode, kInvalidRequiredFunnelAttribute);
    }
  }
  // Required keys were checked above and are skipped. What is left has to be a known optional key
  // with an accepted value.
  for (const auto& [key, value] : map.items()) {
    if (required.contains(key)) continue;
    if (optional == nullptr) return Refuse(kFunnelOptionalCode, kInvalidOptionalFunnelAttribute);
    auto it = optional->find(key);
    if (it == optional->end() || !it->second(value)) {
      return Refuse(kFunnelOptionalCode, kInvalidOptionalFunnelAttribute);
    }
  }
  return {};
}

// An unknown name is refused before the attributes are looked at.
Error ValidateFunnelAttributes(std::string_view name, const FunnelAttributes& attrs) {
  const FunnelRow* row = FindFunnelRow(name);
  if (row == nullptr) return Refuse(kFunnelEventCode, kUnsupportedFunnelEvent);
  const FunnelChecks* required = &row->required;
  // The "ok" form is chosen only by the exact text. Any other result, such as "OK" or a number,
  // keeps the "fail" form, whose own checks then refuse it.
  if (row->required_when_ok && attrs.is_object()) {
    auto result = attrs.find("result");
    if (result != attrs.end() && result->is_string() &&
        result->get_ref<const std::string&>() == "ok") {
      required = &*row->required_when_ok;
    }
  }
  // A null or non-object map arrives here unchanged, with the default required set, and is dealt
  // with by the callee.
  return ValidateFunnelAttrs(attrs, *required, &row->optional);
}

}  // namespace vx::telemetry
