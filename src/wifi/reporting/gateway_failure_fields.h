// What a failed gateway attempt tells telemetry about its gateway error:
// code and stage, and the network snapshot the error carries, each text
// trimmed and bounded.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/error.h"
#include "telemetry/event.h"

namespace vx::wifi {

inline constexpr int kGatewayFailureMessageMaxBytes = 128;
inline constexpr int kGatewayAddressFieldMaxBytes = 64;
inline constexpr int kGatewayKindFieldMaxBytes = 16;

struct GatewayFailureTelemetry {
  // "<code>|<stage>", at most 128 bytes.
  std::string message;
  // "gateway_code" and "gateway_stage" (possibly empty), and with a
  // non-zero snapshot its fields but the DNS server.
  telemetry::Extra fields;
};

GatewayFailureTelemetry GatewayFailureTelemetryOf(const Error& err);

}  // namespace vx::wifi
