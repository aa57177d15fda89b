// Addresses as the IP Helper functions take and give them.
#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "base/result.h"
#include "win/ip_types.h"

namespace vx::modernhotspot::winrt {

struct RawAddress {
  win::SOCKADDR_INET address;
  // The host prefix of the family: 32 or 128.
  std::uint8_t host_prefix_length = 0;
};

// An IPv4-mapped address stays IPv6. The scope of an IPv6 address is its
// zone, which must then be a decimal interface index; without a zone a
// link-local unicast address takes `link_local_index`, anything else 0.
// "仅支持 IPv4/IPv6 route pin" for the invalid address.
Result<RawAddress> RawIP(const IpAddress& ip, std::uint32_t link_local_index = 0);

// Family 2 as IPv4, 23 as IPv6 with a non-zero scope as its decimal zone;
// "未知 SOCKADDR_INET family=<n>" for any other.
Result<IpAddress> AddrFromRaw(const win::SOCKADDR_INET& raw);

// The literal address, as written (a mapped address is not unmapped);
// "invalid IP address \"<text>\"" when it does not parse.
Result<IpAddress> ParseIP(std::string_view text);

}  // namespace vx::modernhotspot::winrt
