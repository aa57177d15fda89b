/*
 * Bounds the metadata of one gateway preflight step, leaving events of other steps unchanged. The
 * extra map is rebuilt from the rule table, and an error code not listed here is blanked. The two
 * steps are independent, so a refused field does not affect the code.
 */
#include <string_view>

#include "telemetry/metadata/metadata_normalizers.h"
#include "telemetry/metadata/metadata_rules.h"

namespace vx::telemetry {
namespace {

constexpr std::string_view kStep = "gateway_ipv6_preflight";

constexpr std::string_view kCodes[] = {"gateway_adapter_unsupported",
                                       "gateway_admin_required",
                                       "gateway_no_default_route",
                                       "gateway_no_private_ipv4",
                                       "gateway_prefix_unsupported",
                                       "gateway_network_profile_unavailable",
                                       "gateway_enterprise_network_unsupported",
                                       "gateway_ipv6_bypass_risk"};
constexpr std::string_view kIPv6States[] = {"safe", "risk", "unavailable"};
constexpr std::string_view kWifiHardware[] = {"present", "absent", "unknown"};
constexpr std::string_view kFallbackDecisions[] = {"offered", "hotspot_repair", "fail_closed"};

// A new extra field needs an entry here, or it is lost when the map is rebuilt. Types are strict:
// auto_recheck given as the text "true" is removed.
std::span<const FieldRule> GatewayIPv6Rules() {
  static const FieldRule rules[] = {
      Integer("network_change_generation", 0, 2147483647),
      Word("gateway_ipv6_state", kIPv6States),
      Word("wifi_hardware", kWifiHardware),
      Word("fallback_decision", kFallbackDecisions),
      Boolean("auto_recheck"),
  };
  return rules;
}

}  // namespace

Event NormalizeGatewayIPv6Preflight(Event event) {
  if (event.step != kStep) return event;
  event.extra = PickFieldRules(event.extra, GatewayIPv6Rules());
  // The comparison is exact, so a listed code in other letter case is cleared too.
  if (!event.error_code.empty() && !ContainsWord(kCodes, event.error_code)) {
    event.error_code.clear();
  }
  return event;
}

}  // namespace vx::telemetry
