// The words of a gateway IPv6 check: what the preflight's result says about
// IPv6 ("safe", "risk", "unavailable") and what that means for the offer
// of gateway mode ("offered", "hotspot_repair", "fail_closed").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::wifi {

inline constexpr std::string_view kWiFiPresent = "present";
inline constexpr std::string_view kWiFiAbsent = "absent";
inline constexpr std::string_view kWiFiUnknown = "unknown";

struct GatewayIPv6Verdict {
  std::string_view ipv6_state;
  std::string_view decision;
  // The gateway error code of the failure ("" for a pass).
  std::string code;
};

// A pass is safe and offered; the IPv6 risk asks for the hotspot to be
// repaired where a physical Wi-Fi adapter is present and fails closed
// elsewhere; any other failure fails closed.
GatewayIPv6Verdict GatewayIPv6VerdictOf(const Error& preflight_err, std::string_view wifi_state);

}  // namespace vx::wifi
