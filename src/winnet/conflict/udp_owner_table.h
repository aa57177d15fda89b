// Whether another process owns an IPv4 UDP port, read from the system's
// UDP owner table (GetExtendedUdpTable, the owning-process layout).
#pragma once

#include <cstdint>
#include <span>

#include "base/context.h"
#include "base/result.h"
#include "win/types.h"

namespace vx::winnet {

inline constexpr std::uint16_t kDhcpServerUdpPort = 67;
// Fetches of a table that keeps outgrowing the size Windows gave.
inline constexpr int kUdpOwnerTableAttempts = 4;

// The table is a little-endian 32-bit row count and 12-byte rows (address,
// port in network order in its first two bytes, owner). A row on `port`
// counts when `own_pid` is 0 or differs from its owner; rows of this
// process never do. "UDP owner table too short" / "... truncated".
Result<bool> DecodeUDPTablePortOwnerPresent(std::span<const std::uint8_t> table, std::uint16_t port,
                                            win::DWORD own_pid);

// UDP/67 owned by another process: one sizing call and up to four fetches,
// the context checked before each.
Result<bool> Udp67OwnerPresentNative(const Context& ctx);

}  // namespace vx::winnet
