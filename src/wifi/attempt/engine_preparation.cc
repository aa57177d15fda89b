/*
 * Reduces an endpoint set's address and port pairs to distinct addresses.
 */
#include "wifi/attempt/engine_preparation.h"

#include <algorithm>

namespace vx::wifi {

std::vector<IpAddress> ModernEndpointAddresses(const engine::EndpointSet& set) {
  std::vector<IpAddress> out;
  for (const engine::AddrPort& pair : set.AddrPorts()) {
    const IpAddress addr = pair.addr.Unmap();
    // Compared after Unmap, so a mapped and a plain IPv4 form match.
    if (std::find(out.begin(), out.end(), addr) == out.end()) out.push_back(addr);
  }
  return out;
}

}  // namespace vx::wifi
