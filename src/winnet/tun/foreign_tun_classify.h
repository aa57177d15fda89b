// The foreign-TUN decision: plain observation in, report out, no system
// call. The collection (foreign_tun_observe.h) reads the machine into the
// observation.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "winnet/tun/foreign_tun_types.h"

namespace vx::winnet {

// The hotspot subnet a foreign route must not overlap.
inline constexpr std::string_view kProductSubnet = "192.168.137.0/24";
// At most this many GUID hashes in a report.
inline constexpr std::size_t kForeignTunGuidHashLimit = 16;

// Unmapped, valid underlay endpoints of the four kinds, each (address,
// kind) once; sorted by kind text, then address (IPv4 first).
std::vector<ForeignTunDestination> NormalizeForeignTunDestinations(
    std::span<const ForeignTunDestination> destinations);

// By the masked prefix: the default routes and the four half-default
// routes of each family; nothing for any other prefix.
std::optional<ForeignTunTakeoverKind> ClassifyForeignRoutePrefix(const IpPrefix& prefix);

// An IPv4 prefix of at least 2 bits that contains the hotspot subnet or
// lies inside it; an IPv4-mapped address is unmapped and keeps its length.
bool RouteOverlapsProductSubnet(const IpPrefix& prefix);

// Sorted, without empty values and repeats, the first `limit` kept.
std::vector<std::string> UniqueStringsBounded(std::vector<std::string> values, std::size_t limit);

ForeignTunReport ClassifyForeignTun(const ForeignTunObservation& observation);

}  // namespace vx::winnet
