/*
 * Pins down how NormalizeForeignTunTelemetry reduces a "foreign_tun_preflight" event. Each test
 * builds an event with Preflight, passes it through the normalizer and compares error_code or
 * extra with the expected result. The extra map is rebuilt from an allowlist, so a key the
 * normalizer does not know is lost, while an event with another step comes back unchanged.
 */
#include <gtest/gtest.h>

#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {
namespace {

// The default step is the one that the normalizer acts on; pass another to test that it stays out
// of the way.
Event Preflight(std::string code, Extra extra, std::string step = "foreign_tun_preflight") {
  Event e;
  e.step = std::move(step);
  e.error_code = std::move(code);
  e.extra = std::move(extra);
  return e;
}

// An unlisted code is replaced by an empty string and the event itself survives. Matching is
// case-sensitive, so "Foreign_Tun_Present" is cleared as well.
TEST(ForeignTunTelemetryTest, ErrorCodeStaysOnlyWhenItIsAPreflightCode) {
  struct Case {
    const char* code;
    const char* want;
  };
  for (const Case& c :
       {Case{"foreign_tun_route_takeover", "foreign_tun_route_takeover"},
        Case{"foreign_tun_postcheck_failed", "foreign_tun_postcheck_failed"}, Case{"", ""},
        Case{"Foreign_Tun_Present", ""}, Case{"config_fetch_failed", ""}}) {
    EXPECT_EQ(NormalizeForeignTunTelemetry(Preflight(c.code, Extra::object())).error_code, c.want)
        << c.code;
  }
}

TEST(ForeignTunTelemetryTest, ExtraIsRebuiltFromKnownKeysThatPassTheirRules) {
  struct Case {
    const char* name;
    Extra in;
    Extra want;
  };
  // A bad value costs only its own key: in "counts", 65536 and -1 go while 65535 stays. Lists are
  // filtered element by element, so dns, default_ipv4, dns, everything becomes dns, default_ipv4.
  // When no element survives, the key goes too, and no empty list is left behind.
  const Case cases[] = {
      {"level and code",
       {{"foreign_tun_level", "confirmed_interfering"},
        {"foreign_tun_code", "foreign_tun_present"}},
       {{"foreign_tun_level", "confirmed_interfering"},
        {"foreign_tun_code", "foreign_tun_present"}}},
      {"level outside", {{"foreign_tun_level", "interfering"}}, Extra::object()},
      {"counts",
       {{"foreign_tun_count", 65535},
        {"foreign_tun_nrpt_rule_count", 65536},
        {"foreign_tun_wfp_filter_count", -1}},
       {{"foreign_tun_count", 65535}}},
      {"owner flag", {{"foreign_tun_owner_unknown", true}}, {{"foreign_tun_owner_unknown", true}}},
      {"takeovers",
       {{"foreign_tun_takeovers", {"dns", "default_ipv4", "dns", "everything"}}},
       {{"foreign_tun_takeovers", {"dns", "default_ipv4"}}}},
      {"takeovers none valid", {{"foreign_tun_takeovers", {"everything"}}}, Extra::object()},
      {"hashes",
       {{"foreign_tun_guid_hashes", {"0123456789ab", "0123456789AB", "abc"}}},
       {{"foreign_tun_guid_hashes", {"0123456789ab"}}}},
      {"unknown keys go",
       {{"adapter_name", "Corp VPN"}, {"foreign_tun_count", 1}},
       {{"foreign_tun_count", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeForeignTunTelemetry(Preflight("", c.in)).extra, c.want) << c.name;
  }
}

// Walks the count keys one by one, so that a key missing from the allowlist or given a different
// upper bound fails under its own name.
TEST(ForeignTunTelemetryTest, EveryCountHoldsUpTo65535) {
  const char* const keys[] = {"foreign_tun_count",
                              "foreign_tun_up_count",
                              "foreign_tun_down_count",
                              "foreign_tun_route_count",
                              "foreign_tun_destination_count",
                              "foreign_tun_proved_count",
                              "foreign_tun_dns_count",
                              "foreign_tun_wfp_provider_count",
                              "foreign_tun_wfp_filter_count",
                              "foreign_tun_nrpt_rule_count"};
  for (const char* key : keys) {
    EXPECT_EQ(NormalizeForeignTunTelemetry(Preflight("", {{key, 65535}})).extra,
              Extra({{key, 65535}}))
        << key;
    EXPECT_EQ(NormalizeForeignTunTelemetry(Preflight("", {{key, 65536}})).extra, Extra::object())
        << key;
  }
}

TEST(ForeignTunTelemetryTest, HashListHoldsAtMostSixteen) {
  Extra hashes = Extra::array();
  for (int i = 0; i < 20; ++i) {
    char id[13];
    // Twelve hex digits plus the terminating null fill the 13 bytes. Each id is distinct and well
    // formed, so only the size limit can shorten the list.
    std::snprintf(id, sizeof id, "%012x", i);
    hashes.push_back(id);
  }
  Event out = NormalizeForeignTunTelemetry(Preflight("", {{"foreign_tun_guid_hashes", hashes}}));
  ASSERT_EQ(out.extra["foreign_tun_guid_hashes"].size(), 16u);
  // Index 15 was made from i = 15, which shows that the first sixteen are kept in input order.
  EXPECT_EQ(out.extra["foreign_tun_guid_hashes"][15], "00000000000f");
}

// Both the code and the key used here would be removed under the preflight step, so an ignored
// step check would show up in either assertion.
TEST(ForeignTunTelemetryTest, OtherStepsAreLeftAlone) {
  const Extra in = {{"adapter_name", "Corp VPN"}};
  Event out = NormalizeForeignTunTelemetry(Preflight("whatever", in, "gateway_preflight"));
  EXPECT_EQ(out.extra, in);
  EXPECT_EQ(out.error_code, "whatever");
}

}  // namespace
}  // namespace vx::telemetry
