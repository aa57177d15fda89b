// The funnel catalogue: which attribute maps each row accepts and refuses,
// with the count checked before any value.
#include "telemetry/funnel/funnel_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace vx::telemetry {
namespace {

using nlohmann::json;

// A map each row accepts: its required keys only.
json ValidAttrs(std::string_view name) {
  // Shared by the three rows that describe a failure. retryable is the integer 1, because the
  // catalogue refuses a JSON boolean there.
  const json failure = {{"failure_code", "start_failed"},
                        {"failure_class", "transient"},
                        {"retryable", 1},
                        {"next_action", "recheck"}};
  // Takes base by value, so the merge changes a copy and the shared failure block stays as it was.
  auto plus = [](json base, const json& more) {
    base.update(more);
    return base;
  };
  // Built once, on the first call, and reused afterwards. Several values sit exactly on a limit,
  // such as 64 clients, 600000 ms or 604800000 ms, so accepting this map also tests the upper
  // bound; the table further down tests one step beyond.
  static const std::map<std::string, json, std::less<>> rows = {
      {"app_started", {{"launch_reason", "user"}}},
      {"screen_viewed", {{"screen", "off"}}},
      {"connect_clicked", {{"screen", "off"}, {"left_bucket", "zero"}}},
      {"retry_clicked", {{"failure_code", "unknown"}, {"retry_index", 0}}},
      {"connection_mode_selected", {{"mode", "auto"}, {"source", "chooser"}}},
      {"hotspot_retry_requested", {{"retry_index", 1}}},
      {"gateway_fallback_offered", {{"reason_code", "gateway_admin_required"}}},
      {"gateway_fallback_accepted", {{"reason_code", "no_wifi_hardware"}}},
      {"gateway_setup_shown", {{"source", "add_device"}}},
      {"gateway_setup_action", {{"action", "detect"}, {"step", 3}}},
      {"gateway_device_observed", {{"device_count", 64}, {"evidence", "l3"}}},
      {"recommended_action_clicked", {{"action", "reset_state"}, {"failure_code", "wifi_off"}}},
      {"support_clicked", {{"screen", "support"}, {"failure_code", "unknown"}}},
      {"recharge_cta_shown", {{"context", "low_quota"}, {"left_bucket", "gte_1gb"}}},
      {"recharge_clicked", {{"context", "recovery_failed"}, {"left_bucket", "unknown"}}},
      {"disconnect_clicked", {{"uptime_bucket", "gte_120m"}, {"client_count", 0}}},
      {"app_exited",
       {{"last_screen", "connected"}, {"terminal_stage", "none"}, {"uptime_bucket", "lt_1m"}}},
      {"failure_presented", plus({{"screen", "error"}}, failure)},
      {"hotspot_client_observed", {{"source", "arp_fallback"}, {"client_count", 64}}},
      {"hotspot_client_joined", {{"source", "dhcp_ack"}, {"join_latency_ms", 600000}}},
      {"hotspot_client_left", {{"leave_reason", "hotspot_stopped"}, {"active_ms", 604800000}}},
      {"hotspot_client_count_changed", {{"previous_count", 0}, {"client_count", 1}}},
      {"compatibility_preflight", plus({{"result", "fail"}}, failure)},
      {"wifi_ready", {{"backend", "gateway_router"}}},
      {"wifi_failed", plus({{"failed_step", "dhcp_start"}}, failure)},
      {"wifi_cancelled", json::object()},
      {"hotspot_client_traffic_started", {{"traffic_class", "meta"}}},
      {"hotspot_client_traffic_milestone", {{"bytes_bucket", 524288000}}},
      {"hotspot_client_sustained", {{"active_ms", 0}, {"bytes_bucket", 65536}}},
  };
  // at() throws for a name without an entry here, so a row added to the catalogue without a
  // matching map fails the tests instead of passing unnoticed.
  return rows.at(std::string(name));
}

// Replaces keys that exist and adds those that don't. A replaced key keeps the number of
// attributes, so the value check is reached; an added key raises the number and may run into the
// count check first.
json With(std::string_view name, const json& changes) {
  json attrs = ValidAttrs(name);
  attrs.update(changes);
  return attrs;
}

// Leaves one required key out, which lowers the number of attributes and so triggers the count
// check.
json Without(std::string_view name, const char* key) {
  json attrs = ValidAttrs(name);
  attrs.erase(key);
  return attrs;
}

// Turns the result into text, so that acceptance and the various refusals fit in one column of
// expected strings.
std::string Verdict(std::string_view name, const json& attrs) {
  Error err = ValidateFunnelAttributes(name, attrs);
  return err ? err.text() : "ok";
}

TEST(FunnelCatalogueTest, HasTwentyNineRowsInOrderEachAcceptingItsRequiredKeys) {
  auto rows = FunnelCatalogue();
  // An ASSERT, since the fixed indexes below would read past the end of a shorter catalogue.
  ASSERT_EQ(rows.size(), kFunnelCatalogueRows);
  EXPECT_EQ(rows.front().name, "app_started");
  EXPECT_EQ(rows[kUIEventRows - 1].name, "failure_presented");
  // Index 22 is the twenty-third row, the one with two accepted forms.
  EXPECT_EQ(rows[22].name, "compatibility_preflight");
  EXPECT_EQ(rows.back().name, "hotspot_client_sustained");
  std::set<std::string> names;
  for (const FunnelRow& row : rows) {
    names.insert(row.name);
    EXPECT_EQ(Verdict(row.name, ValidAttrs(row.name)), "ok") << row.name;
    // Compares addresses: the lookup has to return the catalogue's own row, not an equal copy.
    EXPECT_EQ(FindFunnelRow(row.name), &row);
  }
  // A set drops duplicates, so equal sizes prove that no name appears twice.
  EXPECT_EQ(names.size(), kFunnelCatalogueRows);
  EXPECT_EQ(FunnelFailureCodes().size(), 111u);
}

// The app, bound and optional classes split the catalogue without overlap: 2 + 23 + 4 = 29. Device
// events are no fourth class but a subset of the bound ones.
TEST(FunnelCatalogueTest, SortsEveryNameIntoItsClasses) {
  size_t app = 0, bound = 0, optional = 0, device = 0;
  for (const FunnelRow& row : FunnelCatalogue()) {
    // Adds three booleans as integers. A sum of 0 would mean an unclassified row, 2 or more an
    // ambiguous one.
    const int classes = IsAppFunnelEvent(row.name) + IsAttemptBoundFunnelEvent(row.name) +
                        IsAttemptOptionalFunnelEvent(row.name);
    EXPECT_EQ(classes, 1) << row.name;
    app += IsAppFunnelEvent(row.name);
    bound += IsAttemptBoundFunnelEvent(row.name);
    optional += IsAttemptOptionalFunnelEvent(row.name);
    if (IsDeviceFunnelEvent(row.name)) {
      ++device;
      EXPECT_TRUE(IsAttemptBoundFunnelEvent(row.name)) << row.name;
    }
  }
  EXPECT_EQ(app, 2u);
  EXPECT_EQ(bound, 23u);
  EXPECT_EQ(optional, 4u);
  EXPECT_EQ(device, 6u);
  // Shares its prefix with the device events but is not one of them, so the class can't be derived
  // from the name's beginning.
  EXPECT_FALSE(IsDeviceFunnelEvent("hotspot_client_count_changed"));
  EXPECT_TRUE(AllowsChargeJourney("recharge_clicked"));
  EXPECT_FALSE(AllowsChargeJourney("screen_viewed"));
  EXPECT_FALSE(IsAttemptBoundFunnelEvent("no_such_event"));
}

// The expected texts pin the order of checks: name, number of attributes, required keys, then
// optional keys. A map with several mistakes reports the first stage that fails, so reordering the
// checks would change the verdicts here.
TEST(FunnelCatalogueTest, AcceptsAndRefusesAttributesPerRow) {
  const std::string kCount(kFunnelAttributeCountMismatch);
  const std::string kRequired(kInvalidRequiredFunnelAttribute);
  const std::string kOptional(kInvalidOptionalFunnelAttribute);
  struct Case {
    const char* name;
    // A default json() is null and counts as an empty map: wifi_cancelled, which has no required
    // key, accepts it, while app_started refuses it for its count.
    json attrs;
    std::string want;
  };
  // wifi_cancelled shows how count and keys interact. It knows two optional keys, so elapsed_ms
  // plus an unknown key passes the count and fails as an optional attribute, while three keys fail
  // on the count. For compatibility_preflight, only the exact text "ok" selects the one-key form:
  // "OK" alone is measured against the five-key form and fails on the count, and "ok" with five
  // keys fails on the count as well.
  const Case cases[] = {
      // Unknown names are refused before their attributes are looked at.
      {"no_such_event", json::object(), std::string(kUnsupportedFunnelEvent)},
      {"App_Started", ValidAttrs("app_started"), std::string(kUnsupportedFunnelEvent)},
      // The count comes first, whatever the values.
      {"app_started", json(), kCount},
      {"app_started", json::object(), kCount},
      {"app_started", {{"launch_reason", 7}, {"extra", 1}}, kCount},
      {"connect_clicked", {{"screen", "nowhere"}}, kCount},
      {"app_started", {{"launch_reason", "User"}}, kRequired},
      {"app_started", {{"launch_reason", nullptr}}, kRequired},
      {"app_started", {{"other", "user"}}, kRequired},
      // Optional keys.
      {"screen_viewed", With("screen_viewed", {{"previous_screen", "off"}}), "ok"},
      {"screen_viewed", With("screen_viewed", {{"previous_screen", "Off"}}), kOptional},
      {"screen_viewed", With("screen_viewed", {{"from", "off"}}), kOptional},
      {"wifi_cancelled", json(), "ok"},
      {"wifi_cancelled", {{"elapsed_ms", 600000}}, "ok"},
      {"wifi_cancelled", {{"elapsed_ms", 600001}}, kOptional},
      {"wifi_cancelled", {{"elapsed_ms", 5}, {"unknown", 1}}, kOptional},
      {"wifi_cancelled", {{"current_step", "tun_up"}, {"elapsed_ms", 5}, {"unknown", 1}}, kCount},
      {"wifi_ready", With("wifi_ready", {{"duration_ms", 0}}), "ok"},
      {"wifi_failed", With("wifi_failed", {{"duration_ms", -1}}), kOptional},
      {"wifi_failed", With("wifi_failed", {{"failed_step", "tun_down"}}), kRequired},
      // Integers: ranges, sets and representations.
      {"retry_clicked", With("retry_clicked", {{"retry_index", 101}}), kRequired},
      {"hotspot_retry_requested", {{"retry_index", 0}}, kRequired},
      {"hotspot_retry_requested", {{"retry_index", 100}}, "ok"},
      {"hotspot_retry_requested", {{"retry_index", 101}}, kRequired},
      {"hotspot_retry_requested", {{"retry_index", 2.0}}, "ok"},
      {"hotspot_retry_requested", {{"retry_index", 2.5}}, kRequired},
      {"hotspot_retry_requested", {{"retry_index", "2"}}, kRequired},
      {"failure_presented", With("failure_presented", {{"retryable", true}}), kRequired},
      {"failure_presented", With("failure_presented", {{"retryable", 1.0}}), "ok"},
      {"failure_presented", With("failure_presented", {{"retryable", 2}}), kRequired},
      {"failure_presented", With("failure_presented", {{"failure_class", "fatal"}}), kRequired},
      {"gateway_setup_action", With("gateway_setup_action", {{"step", 0}}), kRequired},
      {"gateway_device_observed", With("gateway_device_observed", {{"device_count", 0}}),
       kRequired},
      {"disconnect_clicked", With("disconnect_clicked", {{"client_count", 65}}), kRequired},
      {"hotspot_client_traffic_milestone", {{"bytes_bucket", 65536}}, "ok"},
      {"hotspot_client_traffic_milestone", {{"bytes_bucket", 65535}}, kRequired},
      {"hotspot_client_traffic_milestone", {{"bytes_bucket", 65536.5}}, kRequired},
      {"hotspot_client_joined", With("hotspot_client_joined", {{"join_latency_ms", 600001}}),
       kRequired},
      {"hotspot_client_observed", With("hotspot_client_observed", {{"source", "dhcp"}}), kRequired},
      {"hotspot_client_left", With("hotspot_client_left", {{"active_ms", 604800001}}), kRequired},
      {"hotspot_client_left", With("hotspot_client_left", {{"leave_reason", "gone"}}), kRequired},
      {"hotspot_client_count_changed", Without("hotspot_client_count_changed", "client_count"),
       kCount},
      {"app_exited", With("app_exited", {{"terminal_stage", "device_traffic"}}), "ok"},
      {"app_exited", With("app_exited", {{"terminal_stage", "done"}}), kRequired},
      {"connection_mode_selected", With("connection_mode_selected", {{"mode", "HOTSPOT"}}),
       kRequired},
      // Row 23: "ok" alone, or the five keys of the failure form.
      {"compatibility_preflight", {{"result", "ok"}}, "ok"},
      {"compatibility_preflight", {{"result", "OK"}}, kCount},
      {"compatibility_preflight", {{"result", "ok"}, {"failure_code", "unknown"}}, kCount},
      {"compatibility_preflight", {{"result", "fail"}}, kCount},
      {"compatibility_preflight", With("compatibility_preflight", {{"result", 1}}), kRequired},
      {"compatibility_preflight", With("compatibility_preflight", {{"result", "ok"}}), kCount},
      {"compatibility_preflight", With("compatibility_preflight", {{"result", "maybe"}}),
       kRequired},
      {"compatibility_preflight", json::object(), kCount},
  };
  for (const Case& c : cases) {
    // The dump in the message identifies the case, because many of them share an event name.
    EXPECT_EQ(Verdict(c.name, c.attrs), c.want) << c.name << " " << c.attrs.dump();
  }
}

TEST(FunnelCatalogueTest, RefusesAMapThatIsNoObject) {
  // An empty array has size 0, which this row would accept as a count, so the type has to be
  // checked separately. The row is chosen because it needs no attribute.
  EXPECT_EQ(Verdict("wifi_cancelled", json::array()), kFunnelAttributesNotObject);
  EXPECT_EQ(Verdict("wifi_cancelled", json("x")), kFunnelAttributesNotObject);
}

// Signed, unsigned and floating-point JSON numbers take different paths to the same result: a
// value if it is a whole number within int64 range, otherwise nullopt.
TEST(FunnelCatalogueTest, ReadsIntegersOnlyFromExactIntegerValues) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(FunnelInt64(json(int64_t{-3})), -3);
  EXPECT_EQ(FunnelInt64(json(uint64_t{kMax})), kMax);
  // One above the largest int64. A plain cast would turn it into a negative number, so the range
  // has to be checked first.
  EXPECT_EQ(FunnelInt64(json(uint64_t{kMax} + 1)), std::nullopt);
  EXPECT_EQ(FunnelInt64(json(3.0)), 3);
  // This is -2^53, which a double holds exactly, so the conversion loses nothing.
  EXPECT_EQ(FunnelInt64(json(-9007199254740992.0)), -9007199254740992);
  EXPECT_EQ(FunnelInt64(json(3.5)), std::nullopt);
  EXPECT_EQ(FunnelInt64(json(std::nan(""))), std::nullopt);
  // The literal is 2^63, one more than the largest int64. That largest value itself rounds up to
  // 2^63 as a double, so a "not greater than max" comparison would let this through; the upper
  // bound must exclude 2^63.
  EXPECT_EQ(FunnelInt64(json(9223372036854775808.0)), std::nullopt);
  // The lower bound is different: -2^63 is exactly the smallest int64 and has to be accepted.
  EXPECT_EQ(FunnelInt64(json(-9223372036854775808.0)), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(FunnelInt64(json(1e300)), std::nullopt);
  // Booleans are not read as 0 or 1, which is why retryable: true is refused in the table above.
  EXPECT_EQ(FunnelInt64(json(true)), std::nullopt);
  EXPECT_EQ(FunnelInt64(json("3")), std::nullopt);
  EXPECT_EQ(FunnelInt64(json()), std::nullopt);
}

// Membership is compared character by character: a capital letter or a leading space is enough for
// refusal, and a number or null is refused without an exception.
TEST(FunnelCatalogueTest, NamedSetsTakeExactTextMembersOnly) {
  EXPECT_TRUE(FunnelFailureCode(json("legacy_preheal_udp_67")));
  EXPECT_FALSE(FunnelFailureCode(json("Legacy_preheal_udp_67")));
  EXPECT_FALSE(FunnelFailureCode(json(1)));
  EXPECT_TRUE(FunnelDeviceSource(json("data_plane")));
  EXPECT_FALSE(FunnelDeviceSource(json(" data_plane")));
  EXPECT_TRUE(FunnelStep(json("wait_device")));
  EXPECT_FALSE(FunnelScreen(json()));
  // The number is normalised before the lookup, so 5.0 matches the member 5.
  EXPECT_TRUE(FunnelIntegerSet({1, 5})(json(5.0)));
  // false would fall within 0 to 1 if it were converted, so this shows that the type is checked
  // before the range.
  EXPECT_FALSE(FunnelInteger(0, 1)(json(false)));
}

}  // namespace
}  // namespace vx::telemetry
