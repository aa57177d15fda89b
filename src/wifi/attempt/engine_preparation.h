// What the configuration step of a Mobile Hotspot or gateway attempt hands
// on: the engine's one-shot prepared configuration and the proxy servers'
// addresses, which the attempt pins before the engine starts.
#pragma once

#include <memory>
#include <vector>

#include "base/ip_address.h"
#include "engine/endpoint_set.h"
#include "engine/prepared.h"

namespace vx::wifi {

struct ModernEnginePreparation {
  std::shared_ptr<engine::Prepared> capability;
  // IPv4-mapped addresses as IPv4, each once (first place kept), in the
  // endpoint set's order.
  std::vector<IpAddress> endpoints;
};

// The addresses of the set's pairs: a server on two ports is one address.
std::vector<IpAddress> ModernEndpointAddresses(const engine::EndpointSet& set);

}  // namespace vx::wifi
