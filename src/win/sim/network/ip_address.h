// IP addresses and prefixes of the simulated network: text forms for the
// state file and the prefix arithmetic routes need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "win/ip_types.h"

namespace vx::win::sim {

// "192.168.1.1" or "fe80::1"; nothing for anything else.
std::optional<SOCKADDR_INET> ParseIp(std::string_view text);
// "" for a socket address of neither family.
std::string IpText(const SOCKADDR_INET& address);
// "192.168.137.0/24".
std::optional<IP_ADDRESS_PREFIX> ParsePrefix(std::string_view text);
std::string PrefixText(const IP_ADDRESS_PREFIX& prefix);

// 32, 128, or 0 for neither family.
int AddressBits(ADDRESS_FAMILY family);
std::span<const std::uint8_t> AddressBytes(const SOCKADDR_INET& address);
SOCKADDR_INET MakeAddress(ADDRESS_FAMILY family, std::span<const std::uint8_t> bytes);
SOCKADDR_INET Unspecified(ADDRESS_FAMILY family);
bool IsUnspecified(const SOCKADDR_INET& address);
// Family and address bytes; ports, flow and scope do not name an address.
bool SameAddress(const SOCKADDR_INET& a, const SOCKADDR_INET& b);
bool SamePrefix(const IP_ADDRESS_PREFIX& a, const IP_ADDRESS_PREFIX& b);

// The first `length` bits of `address`, the rest zero.
IP_ADDRESS_PREFIX MaskedPrefix(const SOCKADDR_INET& address, std::uint8_t length);
// No host bits set, and a length that fits the family.
bool IsCanonicalPrefix(const IP_ADDRESS_PREFIX& prefix);
bool PrefixContains(const IP_ADDRESS_PREFIX& prefix, const SOCKADDR_INET& address);
// The last address of the prefix (the IPv4 subnet broadcast).
SOCKADDR_INET LastAddress(const IP_ADDRESS_PREFIX& prefix);

}  // namespace vx::win::sim
