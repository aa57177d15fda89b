// The routes a TUN inbound with automatic routes adds: prefixes that
// together cover every IPv4 destination outside the excluded ones, each
// more specific than any default route (the two halves of the space at
// least), so the TUN wins the best route of everything it covers and the
// excluded destinations keep the routes they had.
#pragma once

#include <vector>

#include "base/ip_address.h"

namespace vx::proxyengine {

// IPv6 exclusions are ignored (the TUN carries IPv4 only). The result is
// sorted by address and disjoint from every exclusion.
std::vector<IpPrefix> AutoRoutePrefixes(const std::vector<IpPrefix>& exclude);

}  // namespace vx::proxyengine
