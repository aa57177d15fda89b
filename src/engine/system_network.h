// The system's name resolver and loopback ports, as the engine uses them
// by default.
#pragma once

#include <memory>

#include "engine/options.h"
#include "engine/prepare/loopback_ports.h"

namespace vx::engine {

std::shared_ptr<ProxyEndpointResolver> SystemEndpointResolver();
std::shared_ptr<LoopbackPorts> SystemLoopbackPorts();

}  // namespace vx::engine
