// The rules a candidate route and its interface must pass to carry the
// tunnel's own traffic. Pure: they read only the evidence given.
#pragma once

#include <span>
#include <string_view>

#include "base/ip_address.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {

// Interface index not 0, a valid destination of the endpoint's family
// (both unmapped) that contains the endpoint.
bool RouteMatchesEndpoint(const IpAddress& endpoint, const NetworkRouteEvidence& route);

// The first rule the candidate breaks, as its reject reason; empty when it
// is accepted. An IPv4-mapped `endpoint` counts as its IPv4 form.
std::string_view ValidatePhysicalUnderlayCandidate(const IpAddress& endpoint,
                                                   const NetworkRouteEvidence& route,
                                                   const NetworkInterfaceEvidence& iface);

// Inside one of the valid prefixes of the address's family; a zoned
// address is never inside.
bool AddressIsOnInterface(const IpAddress& address, std::span<const IpPrefix> prefixes);

// Equal once both are unmapped and stripped of their zones.
bool AddressesEqualWithoutZone(const IpAddress& a, const IpAddress& b);

}  // namespace vx::winnet
