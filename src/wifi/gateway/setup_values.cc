/*
 * Turns a prefix length, a candidate address and a gateway error into the setup values and the
 * reason word of gateway mode. The snapshot gets its subnet mask from the mask function, so a
 * prefix length out of range shows there as an empty mask and not as an error. Nothing here keeps
 * state.
 */
#include "wifi/gateway/setup_values.h"

#include <cstdint>

#include "base/strcat.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {

std::string SubnetMaskFromPrefixLength(int prefix_length) {
  if (prefix_length < 0 || prefix_length > 32) return "";
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. For 26 the shift is
  // 6, which leaves 0xFFFFFFC0, printed as 255.255.255.192.
  const std::uint32_t mask = prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix_length);
  return StrCat(mask >> 24, ".", (mask >> 16) & 0xFF, ".", (mask >> 8) & 0xFF, ".", mask & 0xFF);
}

GatewaySetupStatus GatewaySetupSnapshot(const IpAddress& candidate, int index, int count,
                                        const winnet::GatewayPreflight& preflight) {
  return GatewaySetupStatus{.setup_ready = false,
                            .ip_address = candidate.Unmap().ToString(),
                            .prefix_length = preflight.prefix_length,
                            .subnet_mask = SubnetMaskFromPrefixLength(preflight.prefix_length),
                            .default_gateway = preflight.local_ipv4,
                            .dns = preflight.dns,
                            .candidate_index = index + 1,
                            .candidate_count = count,
                            .device_count = 0,
                            .l2_observed = false,
                            .l3_verified = false,
                            .detection_state = "preparing"};
}

std::string GatewayOperationReason(const Error& err) {
  const std::string code = winnet::GatewayCodeOf(err);
  if (code.empty()) return "";
  const std::string stage = winnet::GatewayStageOf(err);
  return stage.empty() ? code : StrCat(code, ":", stage);
}

}  // namespace vx::wifi
