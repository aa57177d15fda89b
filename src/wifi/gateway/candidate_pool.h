// The addresses gateway mode offers a device: hosts of the PC's own private
// IPv4 prefix, neither the PC nor its router, in a fixed order that depends
// only on the PC's address, the router's and the prefix, so one LAN gives
// the same candidates every time and two PCs on it rarely start alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace vx::wifi {

// Never more candidates than this, whatever a caller asks for: each one is
// probed with ARP before it is shown.
inline constexpr int kGatewayCandidateMax = 16;

// The one error of an empty pool, and of an address walk at its end.
const Error& GatewayCandidatesExhausted();

// a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d; an address that is not IPv4 (or
// IPv4-mapped) gives 0.
std::uint32_t Ipv4Uint32(const IpAddress& address);
IpAddress Ipv4FromUint32(std::uint32_t value);

// The walk over a prefix's host offsets 1..hosts: from `first`, each next
// offset `step` further round the ring. `step` is coprime with `hosts`, so
// `hosts` rounds visit every offset once.
struct GatewayHostWalk {
  std::uint32_t base = 0;   // the prefix's first address
  std::uint32_t hosts = 0;  // 2^(32-prefix) - 2
  std::uint32_t first = 0;  // offset of the first round
  std::uint32_t step = 0;
  std::uint32_t Next(std::uint32_t offset) const;
};

// Plain errors: "gateway candidate pool requires IPv4", "unsupported IPv4
// prefix length /N" (outside 1..30), "default gateway is outside the local
// prefix", "IPv4 prefix is not entirely private".
Result<GatewayHostWalk> GatewayHostWalkFor(const IpAddress& local, const IpAddress& gateway,
                                           int prefix_length);

// Up to min(limit, 16) addresses of the walk, leaving out the local and
// gateway addresses. Also "candidate limit must be positive", and
// GatewayCandidatesExhausted() when none is left.
Result<std::vector<IpAddress>> GatewayCandidatePool(const IpAddress& local,
                                                    const IpAddress& gateway, int prefix_length,
                                                    int limit);

// The candidates, in their order, that are not among `answered` (texts
// that do not parse are skipped; mapped forms compare as IPv4).
std::vector<IpAddress> RemoveOccupiedGatewayCandidates(const std::vector<IpAddress>& candidates,
                                                       const std::vector<std::string>& answered);

// Dotted texts, as the candidate probe takes them.
std::vector<std::string> Ipv4Texts(const std::vector<IpAddress>& addresses);

}  // namespace vx::wifi
