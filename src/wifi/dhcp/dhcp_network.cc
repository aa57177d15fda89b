#include "wifi/dhcp/dhcp_network.h"

#include "base/ip_address.h"
#include "base/strcat.h"

namespace vx::wifi {
namespace {

// The ones of a canonical mask and its bit count; 0 and 0 for one whose
// ones are not all in front.
std::pair<int, int> MaskSize(const Ipv4Bytes& mask) {
  const std::uint32_t v =
      static_cast<std::uint32_t>(mask[0]) << 24 | mask[1] << 16 | mask[2] << 8 | mask[3];
  int ones = 0;
  while (ones < 32 && (v & (0x80000000u >> ones)) != 0) ++ones;
  const std::uint32_t canonical = ones == 0 ? 0 : ~std::uint32_t{0} << (32 - ones);
  if (v != canonical) return {0, 0};
  return {ones, 32};
}

}  // namespace

Error ValidateDhcpNetwork(const DhcpNetwork& n) {
  const Ipv4Bytes hotspot{192, 168, 137, 1};
  if (n.server_ip != hotspot || n.router != hotspot) {
    return MakeError(
        StrCat("DHCP server/router 配置错误（server=", IpAddress::V4(n.server_ip).ToString(),
               " router=", IpAddress::V4(n.router).ToString(), "）"));
  }
  if (n.dns != Ipv4Bytes{8, 8, 8, 8}) {
    return MakeError(StrCat("DHCP DNS 配置错误（dns=", IpAddress::V4(n.dns).ToString(), "）"));
  }
  auto [ones, bits] = MaskSize(n.mask);
  if (ones != 24 || bits != 32) {
    return MakeError(StrCat("DHCP 子网掩码错误（/", ones, ", bits=", bits, "）"));
  }
  return {};
}

}  // namespace vx::wifi
