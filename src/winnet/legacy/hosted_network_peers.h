// Who is on the legacy hotspot: the authenticated peers of the active
// hosted network, and the client count the controller shows, which falls
// back to the ARP table only when the peer list cannot be read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::winnet {

// More peers than this in a status is taken for a misread buffer.
inline constexpr std::uint32_t kMaxHostedNetworkPeers = 64;

struct HostedPeers {
  std::vector<std::string> macs;  // "0a:1b:2c:3d:4e:5f", distinct, first seen first
  bool ok = false;
};
// Never fails: anything that goes wrong is ok = false. An idle hosted
// network is an empty list with ok = true.
HostedPeers AuthenticatedHotspotPeers();

// The authenticated peers when they can be read, else the ARP table's
// addresses under `prefix` ("192.168.137."). Never fails: 0 then.
int CountClients(std::string_view prefix);

// GetIpNetTable's bytes: a 32-bit entry count, then 24-byte rows. Counts
// each distinct unicast address under `prefix` other than the gateway
// (prefix + "1") and ".255"; 0 for a table shorter than it claims.
int CountArpTableClients(std::span<const std::uint8_t> table, std::string_view prefix);

}  // namespace vx::winnet
