/*
 * Normalizes the diagnostic data of hotspot_start events that carry the expected diag_schema. Two
 * nested objects are treated apart: "matching" is copied and put through its field rules, while
 * "operation" is first rebuilt without raw error keys and then put through rules of its own. Each
 * result replaces the object inside the event, which is taken and returned by value. The rule
 * tables are built on first use and handed out as spans over storage that lasts until the program
 * ends.
 */
#include <re2/re2.h>

#include <string_view>

#include "base/text.h"
#include "base/unicode_lower.h"
#include "telemetry/metadata/metadata_normalizers.h"
#include "telemetry/metadata/metadata_rules.h"

namespace vx::telemetry {
namespace {

// Compared exactly, case included. An event with another schema text keeps its "matching" and
// "operation" objects as they came, raw error keys included.
constexpr std::string_view kOperationSchema = "windows_hotspot_v2";

constexpr std::string_view kOperStatuses[] = {"unknown", "up", "down"};
constexpr std::string_view kMediaStates[] = {"unknown", "connected", "disconnected"};
constexpr std::string_view kCompartments[] = {"unknown", "default", "other"};

constexpr std::string_view kSnapshotPhases[] = {"pre", "result", "cleanup"};
// Shared by tethering_state, tethering_pre_state and tethering_post_state, so a word added or
// removed here changes all three fields.
constexpr std::string_view kTetheringStates[] = {"unknown", "off", "starting", "on", "stopping"};
constexpr std::string_view kProfileSources[] = {"none", "connection_profiles",
                                                "internet_connection_profile", "both"};
constexpr std::string_view kRadioStates[] = {"unknown", "on", "software_off", "hardware_off",
                                             "software_and_hardware_off"};
constexpr std::string_view kWifiAccess[] = {"unknown", "unspecified", "allowed", "denied_by_user",
                                            "denied_by_system"};
constexpr std::string_view kCapabilities[] = {"unknown", "enabled", "disabled", "unavailable"};
// Serves both requested_band and band_readback, which keeps the asked-for band and the one read
// back comparable word for word.
constexpr std::string_view kBands[] = {"unknown", "auto", "2_4_ghz", "5_ghz", "6_ghz"};
constexpr std::string_view kIcsStates[] = {"unknown", "running", "stopped", "start_pending",
                                           "stop_pending"};
constexpr std::string_view kWinrtStatuses[] = {"status_unavailable",
                                               "success",
                                               "unknown",
                                               "mobile_broadband_device_off",
                                               "wifi_device_off",
                                               "entitlement_check_timeout",
                                               "entitlement_check_failure",
                                               "operation_in_progress",
                                               "bluetooth_device_off",
                                               "network_limited_connectivity",
                                               "already_on",
                                               "radio_restriction",
                                               "band_interference",
                                               "other"};
constexpr std::string_view kHresultFamilies[] = {
    "none",         "access_denied",   "class_not_registered",
    "no_interface", "wrong_apartment", "win32",
    "rpc",          "winrt",           "timeout",
    "cancelled",    "unknown"};
constexpr std::string_view kAdditionalErrorClasses[] = {
    "none",        "radio_off",      "permission_denied", "driver_error",      "busy",
    "unsupported", "config_invalid", "entitlement",       "band_interference", "other"};
constexpr std::string_view kFailureLayers[] = {"enum", "invoke", "wait", "result", "cleanup"};
constexpr std::string_view kActions[] = {
    "none",        "wait_radio_device_arrival", "wait_existing_operation",
    "retry_24ghz", "reuse_owned_hotspot",       "reject_foreign_hotspot"};
// Each stop stem followed by _ok, _fail or _skipped.
constexpr std::string_view kStopSteps[] = {
    "status_pre_ok",        "status_pre_fail",        "status_pre_skipped",
    "stop_tethering_ok",    "stop_tethering_fail",    "stop_tethering_skipped",
    "engine_down_ok",       "engine_down_fail",       "engine_down_skipped",
    "stale_tun_cleanup_ok", "stale_tun_cleanup_fail", "stale_tun_cleanup_skipped",
    "release_pins_ok",      "release_pins_fail",      "release_pins_skipped",
    "journal_verify_ok",    "journal_verify_fail",    "journal_verify_skipped",
    "status_post_ok",       "status_post_fail",       "status_post_skipped"};
constexpr std::string_view kResiduals[] = {"none", "ics", "hotspot_adapter", "route_journal"};

// Up to this value a JavaScript number, which is a double, holds every integer exactly; 2^53 + 1
// would already read back as 2^53. It is the upper bound of operation_generation.
constexpr int64_t kMaxSafeJsInteger = 9007199254740991;  // 2^53 - 1

// The array must stay static: the returned span only points at it and would dangle if the rules
// were an ordinary local. The language also makes the first initialization run once, even when
// several threads arrive together.
std::span<const FieldRule> MatchingRules() {
  static const FieldRule rules[] = {
      Boolean("tun_guid_match"),
      Boolean("tun_luid_match"),
      Boolean("tun_ifindex_match"),
      Boolean("tun_metric_known"),
      Integer("network_change_generation", 0, 2147483647),
      Integer("tun_unicast_count", 0, 256),
      Integer("tun_target_route_count", 0, 65535),
      Integer("tun_interface_metric", 0, 4294967295),
      Word("tun_oper_status", kOperStatuses),
      Word("tun_media_state", kMediaStates),
      Word("tun_compartment", kCompartments),
  };
  return rules;
}

// The number given with stop_steps, 7, equals the count of stems in kStopSteps, whose 21 words are
// 7 stems with three outcomes each; the 4 given with residual equals the size of kResiduals. Keep
// these numbers in step with the lists when a stem or a word is added.
std::span<const FieldRule> OperationRules() {
  // The three patterns are created once, ahead of the rules that receive them, and are never
  // deleted, so they remain usable even while static objects are being destroyed at program exit.
  // The hyphen stands last in its brackets to mean itself, not a range.
  static const re2::RE2* provider = new re2::RE2("[a-z0-9 _.-]{1,128}");
  static const re2::RE2* version = new re2::RE2("[0-9._-]{1,40}");
  // Fixes the shape alone, four, two and two digits; month and day are not checked against a
  // calendar.
  static const re2::RE2* date = new re2::RE2("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  static const FieldRule rules[] = {
      Word("snapshot_phase", kSnapshotPhases),
      Word("tethering_state", kTetheringStates),
      Word("tethering_pre_state", kTetheringStates),
      Word("tethering_post_state", kTetheringStates),
      Word("profile_source", kProfileSources),
      Word("radio_state", kRadioStates),
      Word("wifi_access", kWifiAccess),
      Word("capability", kCapabilities),
      Word("requested_band", kBands),
      Word("band_readback", kBands),
      Word("ics_state", kIcsStates),
      Word("winrt_status", kWinrtStatuses),
      Word("hresult_family", kHresultFamilies),
      Word("additional_error_class", kAdditionalErrorClasses),
      Word("failure_layer", kFailureLayers),
      Word("action", kActions),
      Integer("operation_generation", 1, kMaxSafeJsInteger),
      Integer("profile_match_count", 0, 256),
      Integer("profile_candidate_count", 0, 256),
      Integer("adapter_match_count", 0, 256),
      Integer("driver_problem_code", 0, 65535),
      Integer("winrt_status_code", -1, 2147483647),
      Integer("async_elapsed_ms", 0, 600000),
      Boolean("concurrent_op"),
      Boolean("cancelled"),
      Boolean("owned_by_us"),
      Boolean("radio_changed"),
      Boolean("adapter_changed"),
      Pattern("driver_provider", *provider),
      Pattern("driver_version", *version),
      Pattern("driver_date", *date),
      WordList("stop_steps", kStopSteps, 7),
      WordList("residual", kResiduals, 4),
  };
  return rules;
}

// Raw error texts of the Windows Runtime may carry adapter names, SSIDs or
// paths; only the classified fields travel. The exception is matched
// exactly, so a differently cased twin cannot slip past its word list.
bool IsRawErrorKey(std::string_view key) {
  // This test has to come first and use the key as written: the classified field's own name
  // contains "additional_error" and would otherwise be dropped by the search below.
  // "Additional_Error_Class" fails the test, is lower-cased, and is then treated as raw.
  if (key == "additional_error_class") return false;
  // Lower-cased in every script: "İ" and the Kelvin sign fold to ASCII.
  const std::string lower = LowerText(key);
  // The three tests differ in reach. "additional_error" counts anywhere in the key, "raw_" only at
  // its start, and "hresult_message" only as the whole key. So "raw_text" is dropped, while
  // "draw_count" and "hresult_family" stay.
  return lower.find("additional_error") != std::string::npos || lower.starts_with("raw_") ||
         lower == "hresult_message";
}

}  // namespace

// Works on a copy, so the caller's object is unchanged until it assigns the result.
nlohmann::json NormalizeTUNReadinessMatching(const nlohmann::json& matching) {
  nlohmann::json out = matching;
  ApplyFieldRules(out, MatchingRules());
  return out;
}

// Copies the wanted keys into a new object instead of erasing from the old one, which avoids
// changing a container during iteration. The argument should be an object: items() on an array
// yields index numbers as keys, and the result would be an object with keys such as "0".
nlohmann::json NormalizeOperationPattern(const nlohmann::json& operation) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : operation.items()) {
    if (!IsRawErrorKey(key)) out[key] = value;
  }
  // Runs on the filtered copy, so additional_error_class, which the filter lets through by its
  // exact name, still has to meet its word list here.
  ApplyFieldRules(out, OperationRules());
  return out;
}

// Acts only when both the step and the schema fit; in every other case the event is returned as it
// was received.
Event NormalizeWinRTOperationMetadata(Event event) {
  if (event.step != "hotspot_start") return event;
  auto schema = event.extra.find("diag_schema");
  // The order of the three conditions matters: the iterator may be dereferenced only once it is
  // known not to be the end, and get_ref throws when the value is not a string.
  if (schema == event.extra.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != kOperationSchema) {
    return event;
  }
  // The two objects are independent: one that is missing or not an object is left alone and does
  // not keep the other from being normalized. The new value is complete before the assignment, so
  // the function never reads what is being overwritten.
  if (auto matching = event.extra.find("matching");
      matching != event.extra.end() && matching->is_object()) {
    *matching = NormalizeTUNReadinessMatching(*matching);
  }
  if (auto operation = event.extra.find("operation");
      operation != event.extra.end() && operation->is_object()) {
    *operation = NormalizeOperationPattern(*operation);
  }
  return event;
}

}  // namespace vx::telemetry
