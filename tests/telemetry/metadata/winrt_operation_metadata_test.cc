/*
 * Covers NormalizeWinRTOperationMetadata, which works on the nested "operation" and "matching"
 * maps of a "hotspot_start" event whose diag_schema is "windows_hotspot_v2". HotspotStart and
 * Traced build such an event, and the tables then compare one nested map with what should remain.
 * Known keys are dropped when their value breaks the rule, and other keys stay unless their name
 * marks them as raw error text. Any other step or schema leaves the event as it was.
 */
#include <gtest/gtest.h>

#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {
namespace {

Event HotspotStart(Extra extra, std::string step = "hotspot_start") {
  Event e;
  e.step = std::move(step);
  e.extra = std::move(extra);
  return e;
}

// Wraps the nested maps in the schema marker that the normalizer requires. A null matching leaves
// that key out, so tests of operation alone do not need to supply it.
Extra Traced(Extra operation, Extra matching = nullptr) {
  Extra extra = {{"diag_schema", "windows_hotspot_v2"}, {"operation", std::move(operation)}};
  if (!matching.is_null()) extra["matching"] = std::move(matching);
  return extra;
}

struct Case {
  const char* name;
  Extra in;
  Extra want;
};

TEST(WinRTOperationMetadataTest, OperationKeysKeepOnlyTheirClosedValues) {
  // Numeric rows sit on the edge of each range, with most limits paired with the first value
  // beyond them. operation_generation starts at 1 and ends at 9007199254740991, which is 2^53-1;
  // above 2^53 a double can no longer hold every whole number. winrt_status_code admits -1 but not
  // -2. Flags must be real booleans, so 1 is refused. Driver texts are checked for form and
  // length: 128 characters for the provider, 40 for the version, and a date with a trailing
  // newline fails.
  const Case cases[] = {
      {"phase", {{"snapshot_phase", "result"}}, {{"snapshot_phase", "result"}}},
      {"phase outside", {{"snapshot_phase", "post"}}, Extra::object()},
      {"tethering", {{"tethering_post_state", "stopping"}}, {{"tethering_post_state", "stopping"}}},
      {"tethering case", {{"tethering_state", "On"}}, Extra::object()},
      {"radio",
       {{"radio_state", "software_and_hardware_off"}},
       {{"radio_state", "software_and_hardware_off"}}},
      {"band", {{"requested_band", "2_4_ghz"}}, {{"requested_band", "2_4_ghz"}}},
      {"band outside", {{"band_readback", "60_ghz"}}, Extra::object()},
      {"winrt status",
       {{"winrt_status", "entitlement_check_timeout"}},
       {{"winrt_status", "entitlement_check_timeout"}}},
      {"hresult family",
       {{"hresult_family", "wrong_apartment"}},
       {{"hresult_family", "wrong_apartment"}}},
      {"action", {{"action", "retry_24ghz"}}, {{"action", "retry_24ghz"}}},
      {"additional class",
       {{"additional_error_class", "busy"}},
       {{"additional_error_class", "busy"}}},
      {"additional class outside", {{"additional_error_class", "device is busy"}}, Extra::object()},
      {"generation lowest", {{"operation_generation", 1}}, {{"operation_generation", 1}}},
      {"generation zero", {{"operation_generation", 0}}, Extra::object()},
      {"generation 2^53-1",
       {{"operation_generation", 9007199254740991}},
       {{"operation_generation", 9007199254740991}}},
      {"generation 2^53", {{"operation_generation", 9007199254740992}}, Extra::object()},
      {"status code -1", {{"winrt_status_code", -1}}, {{"winrt_status_code", -1}}},
      {"status code -2", {{"winrt_status_code", -2}}, Extra::object()},
      {"elapsed", {{"async_elapsed_ms", 600000}}, {{"async_elapsed_ms", 600000}}},
      {"elapsed over", {{"async_elapsed_ms", 600001}}, Extra::object()},
      {"adapter matches", {{"adapter_match_count", 257}}, Extra::object()},
      {"profile counts",
       {{"profile_match_count", 256}, {"profile_candidate_count", 256}},
       {{"profile_match_count", 256}, {"profile_candidate_count", 256}}},
      {"profile counts over",
       {{"profile_match_count", 257}, {"profile_candidate_count", 257}},
       Extra::object()},
      {"problem code", {{"driver_problem_code", 65535}}, {{"driver_problem_code", 65535}}},
      {"problem code over", {{"driver_problem_code", 65536}}, Extra::object()},
      {"flag", {{"owned_by_us", true}}, {{"owned_by_us", true}}},
      {"flag as number", {{"cancelled", 1}}, Extra::object()},
      {"provider",
       {{"driver_provider", "intel corp. 2_x-y"}},
       {{"driver_provider", "intel corp. 2_x-y"}}},
      {"provider upper case", {{"driver_provider", "Intel"}}, Extra::object()},
      {"provider longest",
       {{"driver_provider", std::string(128, 'a')}},
       {{"driver_provider", std::string(128, 'a')}}},
      {"provider too long", {{"driver_provider", std::string(129, 'a')}}, Extra::object()},
      {"version longest",
       {{"driver_version", std::string(40, '1')}},
       {{"driver_version", std::string(40, '1')}}},
      {"version too long", {{"driver_version", std::string(41, '1')}}, Extra::object()},
      {"version", {{"driver_version", "23.40.0.4"}}, {{"driver_version", "23.40.0.4"}}},
      {"version letters", {{"driver_version", "v23"}}, Extra::object()},
      {"date", {{"driver_date", "2024-03-01"}}, {{"driver_date", "2024-03-01"}}},
      {"date trailing newline", {{"driver_date", "2024-03-01\n"}}, Extra::object()},
      {"other keys stay", {{"phase_note", "X"}}, {{"phase_note", "X"}}},
  };
  for (const Case& c : cases) {
    Event out = NormalizeWinRTOperationMetadata(HotspotStart(Traced(c.in)));
    // When every key is dropped, operation is still present as an empty object, which is what the
    // Extra::object() expectations check.
    EXPECT_EQ(out.extra["operation"], c.want) << c.name;
  }
}

TEST(WinRTOperationMetadataTest, RawErrorTextsNeverTravel) {
  // These keys are removed because of their names, whatever they hold, and case does not matter:
  // "RAW_message" goes like "raw_hresult". The one exception is the exact spelling
  // "additional_error_class", whose value is then held to its closed list;
  // "Additional_Error_Class" gets no such pass. "draw_count" contains "raw_" but does not begin
  // with it, so it stays. The U+0130 key shows that folding has to go beyond ASCII, as a plain
  // ASCII lowering would not find "additional_error" in it.
  const Extra in = {{"raw_hresult", "0x80070005"},
                    {"RAW_message", "adapter Wi-Fi 2"},
                    {"Raw_x", 1},
                    {"hresult_message", "Access is denied."},
                    {"HRESULT_Message", "Access is denied."},
                    {"additional_error", "text"},
                    {"last_additional_error_text", "text"},
                    {"Additional_Error_Class", "free text"},
                    {"additional_error_class", "busy"},
                    {"addit\u0130onal_error_text", "SSID HomeNet"},  // folds to ASCII
                    {"RAW_\u212Aey", "free text"},                   // the Kelvin sign
                    {"draw_count", 3}};
  Event out = NormalizeWinRTOperationMetadata(HotspotStart(Traced(in)));
  EXPECT_EQ(out.extra["operation"], Extra({{"additional_error_class", "busy"}, {"draw_count", 3}}));
}

TEST(WinRTOperationMetadataTest, StepListsKeepKnownWordsOnceInOrder) {
  // Unknown words and non-texts are skipped and repeats collapse to the first one. In "at most
  // seven" all eight words are distinct, and the eighth, "status_pre_fail", falls to the limit. A
  // list with nothing left loses its key, as does a value that is not a list.
  const Case cases[] = {
      {"duplicates and strangers",
       {{"stop_steps", {"status_pre_ok", "status_pre_ok", "reboot_ok", "engine_down_fail"}}},
       {{"stop_steps", {"status_pre_ok", "engine_down_fail"}}}},
      {"only strangers", {{"stop_steps", {"reboot_ok", "x"}}}, Extra::object()},
      {"not a list", {{"stop_steps", "status_pre_ok"}}, Extra::object()},
      {"at most seven",
       {{"stop_steps",
         {"status_pre_ok", "stop_tethering_ok", "engine_down_ok", "stale_tun_cleanup_skipped",
          "release_pins_fail", "journal_verify_ok", "status_post_ok", "status_pre_fail"}}},
       {{"stop_steps",
         {"status_pre_ok", "stop_tethering_ok", "engine_down_ok", "stale_tun_cleanup_skipped",
          "release_pins_fail", "journal_verify_ok", "status_post_ok"}}}},
      {"residual with non-texts",
       {{"residual", {1, "ics", nullptr, "route_journal", "ics"}}},
       {{"residual", {"ics", "route_journal"}}}},
  };
  for (const Case& c : cases) {
    Event out = NormalizeWinRTOperationMetadata(HotspotStart(Traced(c.in)));
    EXPECT_EQ(out.extra["operation"], c.want) << c.name;
  }
}

TEST(WinRTOperationMetadataTest, MatchingKeysKeepOnlyTheirValues) {
  // The same key-by-key filtering, now for the matching map. The interface metric may use the full
  // unsigned 32-bit range, up to 4294967295, while network_change_generation ends at the signed
  // limit of 2147483647. In "states" only the capitalised "Connected" is dropped, and its
  // neighbours are unaffected.
  const Case cases[] = {
      {"flags",
       {{"tun_guid_match", true}, {"tun_metric_known", "yes"}},
       {{"tun_guid_match", true}}},
      {"generation",
       {{"network_change_generation", 2147483647}},
       {{"network_change_generation", 2147483647}}},
      {"generation over", {{"network_change_generation", 2147483648}}, Extra::object()},
      {"unicast",
       {{"tun_unicast_count", 256}, {"tun_target_route_count", 65536}},
       {{"tun_unicast_count", 256}}},
      {"metric", {{"tun_interface_metric", 4294967295u}}, {{"tun_interface_metric", 4294967295}}},
      {"metric over", {{"tun_interface_metric", 4294967296}}, Extra::object()},
      {"states",
       {{"tun_oper_status", "up"}, {"tun_media_state", "Connected"}, {"tun_compartment", "other"}},
       {{"tun_oper_status", "up"}, {"tun_compartment", "other"}}},
      {"other keys stay", {{"tun_alias", "vudud"}}, {{"tun_alias", "vudud"}}},
  };
  for (const Case& c : cases) {
    // The operation map is empty here, so a difference can only come from the matching rules.
    Event out = NormalizeWinRTOperationMetadata(HotspotStart(Traced(Extra::object(), c.in)));
    EXPECT_EQ(out.extra["matching"], c.want) << c.name;
  }
}

TEST(WinRTOperationMetadataTest, OnlyVersionTwoTracesOfHotspotStartAreTouched) {
  // The raw_error key would be removed from any trace that qualifies, so it reveals a normalizer
  // that runs when it should not.
  const Extra operation = {{"raw_error", "x"}, {"snapshot_phase", "during"}};
  // An older schema, no schema at all and a schema that is a number must each be treated as "not
  // version two", without failing on the wrong type.
  const Extra untouched[] = {
      {{"diag_schema", "windows_hotspot_v1"}, {"operation", operation}},
      {{"operation", operation}},
      {{"diag_schema", 2}, {"operation", operation}},
  };
  for (const Extra& extra : untouched) {
    EXPECT_EQ(NormalizeWinRTOperationMetadata(HotspotStart(extra)).extra, extra) << extra.dump();
  }
  // The schema is right this time and only the step differs, which shows that both conditions are
  // needed.
  const Extra v2 = Traced(operation);
  EXPECT_EQ(NormalizeWinRTOperationMetadata(HotspotStart(v2, "hotspot_stop")).extra, v2);
}

TEST(WinRTOperationMetadataTest, OperationAndMatchingOfAnotherTypeStay) {
  // Step and schema both qualify, but operation is a text and matching is a list. Neither has keys
  // to filter, so both must come back as they were, neither dropped nor replaced by an empty
  // object.
  const Extra in = {{"diag_schema", "windows_hotspot_v2"},
                    {"operation", "raw text"},
                    {"matching", {1, 2}},
                    {"note", "x"}};
  EXPECT_EQ(NormalizeWinRTOperationMetadata(HotspotStart(in)).extra, in);
}

}  // namespace
}  // namespace vx::telemetry
