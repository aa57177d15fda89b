// The system's name resolver and loopback ports, as the engine uses them
// by default: both through the Windows layer's sockets (GetAddrInfoW, a TCP
// connect), so that on the simulated machine names resolve from its outside
// table and no query leaves loopback.
#pragma once

#include <memory>

#include "engine/options.h"
#include "engine/prepare/loopback_ports.h"

namespace vx::engine {

std::shared_ptr<ProxyEndpointResolver> SystemEndpointResolver();
std::shared_ptr<LoopbackPorts> SystemLoopbackPorts();

}  // namespace vx::engine
