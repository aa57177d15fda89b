/*
 * Checks that NormalizeGatewayIPv6Preflight rebuilds the extra map of a "gateway_ipv6_preflight"
 * event from five known keys, clears error codes it does not know, and leaves a map that the JSON
 * encoder can omit when nothing survives.
 */
#include <gtest/gtest.h>

#include "telemetry/event.h"
#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {
namespace {

Event Preflight(std::string code, Extra extra) {
  Event e;
  e.step = "gateway_ipv6_preflight";
  e.error_code = std::move(code);
  e.extra = std::move(extra);
  return e;
}

TEST(GatewayIPv6PreflightTest, ExtraIsRebuiltFromItsFiveKeys) {
  struct Case {
    const char* name;
    Extra in;
    Extra want;
  };
  // Each key is judged separately. Words are case-sensitive ("Risk" fails, "risk" passes),
  // auto_recheck must be a real boolean and not the text "false", and the generation runs up to
  // 2147483647, the largest signed 32-bit value, so 2147483648 is dropped.
  const Case cases[] = {
      {"all five",
       {{"network_change_generation", 7},
        {"gateway_ipv6_state", "risk"},
        {"wifi_hardware", "absent"},
        {"fallback_decision", "fail_closed"},
        {"auto_recheck", false}},
       {{"network_change_generation", 7},
        {"gateway_ipv6_state", "risk"},
        {"wifi_hardware", "absent"},
        {"fallback_decision", "fail_closed"},
        {"auto_recheck", false}}},
      {"values outside",
       {{"network_change_generation", -1},
        {"gateway_ipv6_state", "Risk"},
        {"wifi_hardware", "yes"},
        {"fallback_decision", "offer"},
        {"auto_recheck", "false"}},
       Extra::object()},
      {"generation highest",
       {{"network_change_generation", 2147483647}},
       {{"network_change_generation", 2147483647}}},
      {"generation over", {{"network_change_generation", 2147483648}}, Extra::object()},
      {"unknown keys go",
       {{"ipv6_prefix", "2001:db8::/64"}, {"gateway_ipv6_state", "safe"}},
       {{"gateway_ipv6_state", "safe"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalizeGatewayIPv6Preflight(Preflight("", c.in)).extra, c.want) << c.name;
  }
}

// An unknown code becomes an empty string even when it carries the familiar gateway_ipv6_ prefix;
// the whole code has to match.
TEST(GatewayIPv6PreflightTest, ErrorCodeStaysOnlyWhenItIsAGatewayCode) {
  EXPECT_EQ(NormalizeGatewayIPv6Preflight(Preflight("gateway_ipv6_bypass_risk", {})).error_code,
            "gateway_ipv6_bypass_risk");
  EXPECT_EQ(NormalizeGatewayIPv6Preflight(Preflight("gateway_ipv6_unknown", {})).error_code, "");
}

// The normalizer must return an empty object here, and EncodeEvent must then write no "extra" key
// at all, not an empty pair of braces.
TEST(GatewayIPv6PreflightTest, EmptyExtraStaysOutOfTheJson) {
  Event e = Preflight("", Extra::object());
  e = NormalizeGatewayIPv6Preflight(std::move(e));
  EXPECT_TRUE(e.extra.is_object());
  EXPECT_EQ(EncodeEvent(e).find("\"extra\""), std::string::npos);
}

}  // namespace
}  // namespace vx::telemetry
