// The owner set of UDP port 67: the process ids of every IPv4 UDP listener
// on the port, whatever its address, read from the system's owner table,
// and the waits for it to be free or to be this process's alone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "wifi/dhcp/authority_limits.h"
#include "win/types.h"

namespace vx::wifi {

inline constexpr std::uint16_t kDhcpServerPort = 67;
// Tries at fetching a table that keeps growing.
inline constexpr int kUdpTableFetchTries = 4;

using UdpOwners = std::vector<win::DWORD>;

// The owners of `port` in a table laid out as GetExtendedUdpTable's IPv4
// owner-process table, ascending, duplicates kept.
Result<UdpOwners> DecodeUdpTableOwners(std::span<const std::uint8_t> table, std::uint16_t port);

// One owner-table call: `table` (null for the size alone) of `*size`
// bytes; Windows' answer, with `*size` updated as the call does.
using UdpTableCall = std::function<win::DWORD(void* table, win::DWORD* size)>;

// The owners of UDP/67, through `call` (GetExtendedUdpTable when empty).
Result<UdpOwners> Udp67Owners(const UdpTableCall& call = {});

enum class OwnerCondition {
  kFree,         // nobody holds the port
  kBoundToSelf,  // exactly one listener, and it is this process
};
bool OwnersMeet(const UdpOwners& owners, OwnerCondition condition);

// "[4 1200]".
std::string OwnersText(const UdpOwners& owners);

// Reads the owner set every `poll` until `condition` holds or the context
// ends; a read error ends the wait at once.
Error WaitUdp67OwnersContext(const Context& ctx, OwnerCondition condition, SteadyDuration poll);
// The same within a fresh `limits.owner_wait`.
Error WaitUdp67Owners(OwnerCondition condition, const AuthorityLimits& limits);

}  // namespace vx::wifi
