// IPv4 packet information in Windows' x64 control layout: which interface
// a datagram arrived on, and which one a reply must leave by.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "base/result.h"

namespace vx::wifi {

inline constexpr std::size_t kPacketInfoMessageSize = 24;

// A datagram whose packet information is missing or malformed: it is
// dropped, and reading goes on. Found with vx::As; its text is its cause's.
struct DhcpPacketMetadataError : ErrorDetail {};
Error PacketMetadataError(const Error& cause);
bool IsPacketMetadataError(const Error& err);

// The arrival interface from received control data.
Result<std::uint32_t> ParseIpv4PacketInfo(std::span<const std::uint8_t> control);

// The one control message a reply carries: IP_PKTINFO naming the interface,
// with source 0.0.0.0 so the stack picks it.
std::array<std::uint8_t, kPacketInfoMessageSize> MarshalIpv4PacketInfo(std::uint32_t if_index);

}  // namespace vx::wifi
