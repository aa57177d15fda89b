// IPv4 socket addresses for IP Helper rows, from the 4-byte form or the
// IPv4-mapped 16-byte form (ten zero bytes, two 0xFF bytes, the address).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "win/iphlpapi.h"

namespace vx::winnet {

// The 4 address bytes, or nothing for any other length or a 16-byte
// address that is not IPv4-mapped.
std::optional<std::array<std::uint8_t, 4>> IPv4Bytes(std::span<const std::uint8_t> address);

// Sets the row's address to AF_INET, port 0, the address and zeros; false
// (the row untouched) when the address is not IPv4.
bool SetMIBUnicastIPv4(win::MIB_UNICASTIPADDRESS_ROW& row, std::span<const std::uint8_t> address);

// The AF_INET socket address with port 0, or nothing when not IPv4.
std::optional<win::SOCKADDR_INET> RawIPv4Sockaddr(std::span<const std::uint8_t> address);

}  // namespace vx::winnet
