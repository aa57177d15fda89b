// The hotspot's fixed DHCP values: the PC's hotspot address as server and
// router, 8.8.8.8 as DNS server, a /24.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "wifi/dhcp/dhcpv4_message.h"

namespace vx::wifi {

struct DhcpNetwork {
  Ipv4Bytes server_ip{192, 168, 137, 1};
  Ipv4Bytes mask{255, 255, 255, 0};
  Ipv4Bytes router{192, 168, 137, 1};
  Ipv4Bytes dns{8, 8, 8, 8};
};

// The values must be the hotspot's: server and router 192.168.137.1, DNS
// 8.8.8.8, a canonical /24 mask.
Error ValidateDhcpNetwork(const DhcpNetwork& network);

}  // namespace vx::wifi
