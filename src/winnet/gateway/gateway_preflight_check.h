// Whether this PC can be the gateway of a device on its local network, and
// the network it would serve: the physical adapter of the IPv4 default
// route, the PC's one private address on it, the network's category, and
// no IPv6 default route that would let the device's traffic pass the
// tunnel. Nothing on the machine is changed.
#pragma once

#include <functional>

#include "base/context.h"
#include "base/result.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::winnet {

struct GatewayPreflightOutcome {
  // Filled as far as the check got (zero before the default route is
  // chosen); complete and valid on success.
  GatewayPreflight preflight;
  // A GatewayError carrying `preflight`, or the context's own error when
  // it was done before the check began.
  Error error;
};

using GatewayElevationCheck = std::function<Result<bool>()>;

GatewayPreflightOutcome RunGatewayPreflight(const Context& ctx,
                                            const GatewayElevationCheck& is_elevated);

}  // namespace vx::winnet
