/*
 * Maps a preflight error to fixed words by its gateway code alone, with the Wi-Fi state deciding
 * only between the two answers to the IPv6 risk.
 */
#include "wifi/gateway/ipv6_verdict.h"

#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {

GatewayIPv6Verdict GatewayIPv6VerdictOf(const Error& preflight_err, std::string_view wifi_state) {
  if (!preflight_err) return {.ipv6_state = "safe", .decision = "offered"};
  std::string code = winnet::GatewayCodeOf(preflight_err);
  if (code == winnet::kGatewayIPv6BypassRisk) {
    return {.ipv6_state = "risk",
            .decision = wifi_state == kWiFiPresent ? "hotspot_repair" : "fail_closed",
            .code = std::move(code)};
  }
  // The code may be empty here too, so ipv6_state tells a pass from a failure.
  return {.ipv6_state = "unavailable", .decision = "fail_closed", .code = std::move(code)};
}

}  // namespace vx::wifi
