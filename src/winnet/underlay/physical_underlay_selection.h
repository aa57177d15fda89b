// The decision: which route and interface carry the traffic to one proxy
// endpoint outside the tunnel, made on evidence alone.
#pragma once

#include <vector>

#include "base/ip_address.h"
#include "base/result.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {

struct PhysicalUnderlayInventory {
  InterfaceEvidenceMap interfaces;
  std::vector<NetworkRouteEvidence> routes;  // IPv4 table, then IPv6
  NetworkRouteEvidence best_route;           // Windows' own choice
};

struct PhysicalUnderlaySelection {
  IpAddress endpoint;  // IPv4-mapped as IPv4
  NetworkInterfaceEvidence iface;
  NetworkRouteEvidence route;
};

// Windows' best route first, then the table's routes by longer prefix,
// smaller interface plus route metric and smaller interface index; the
// first that passes every check wins. Fails with a PhysicalUnderlayError
// counting the rejections, or with empty diagnostics for an endpoint that
// cannot be an underlay destination.
Result<PhysicalUnderlaySelection> SelectPhysicalUnderlay(
    const IpAddress& endpoint, const PhysicalUnderlayInventory& inventory);

}  // namespace vx::winnet
