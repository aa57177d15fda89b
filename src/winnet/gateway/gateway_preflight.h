// What gateway mode knows of the network it serves: the physical adapter
// that carries the IPv4 default route, the PC's private address on it, the
// next hop, and the network's category. A plain value; the zero value means
// no snapshot is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ip_address.h"

namespace vx::winnet {

// The DNS server a device in gateway mode is given.
inline constexpr std::string_view kGatewayDNS = "8.8.8.8";

struct GatewayPreflight {
  std::uint32_t physical_if_index = 0;
  std::string physical_guid;  // the adapter name, "{GUID}"
  std::string local_ipv4;
  int prefix_length = 0;  // 1 to 30
  std::string default_gateway;
  std::string dns;
  std::string interface_kind;   // "wifi" or "ethernet"
  std::string network_profile;  // "public" or "private"

  bool IsZero() const { return *this == GatewayPreflight{}; }
  // A plain error on the first field that does not hold: "invalid gateway
  // preflight", "... addresses", "... network", "... interface", "...
  // network profile".
  Error Validate() const;
  friend bool operator==(const GatewayPreflight&, const GatewayPreflight&) = default;
};

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 (an IPv4-mapped address too).
bool GatewayPrivateIPv4(const IpAddress& address);
// The whole prefix of `address` private: its first and its last address
// both; lengths outside 1 to 30 never are.
bool GatewayPrivateIPv4PrefixSupported(const IpAddress& address, int prefix_length);
// A friendly name with its description, refused when it names a virtual,
// tunnel or hosted adapter (or is blank).
bool GatewayPhysicalAdapterIdentityAllowed(std::string_view text);

}  // namespace vx::winnet
