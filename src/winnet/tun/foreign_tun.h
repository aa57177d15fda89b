// Whether another VPN or TUN adapter would capture what an attempt needs:
// read the machine, classify, and refuse with a ForeignTunError when the
// finding is interfering or cannot be ruled out.
#pragma once

#include <span>

#include "base/context.h"
#include "base/error.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/foreign_tun_types.h"

namespace vx::winnet {

struct ForeignTunInspection {
  ForeignTunReport report;
  // A ForeignTunError when the report blocks startup (no cause) or the
  // machine could not be read (the reading's failure as the cause); ok
  // otherwise.
  Error error;
};

// The caller names what must not be captured: the proxy endpoints, the
// control plane's addresses, the DNS server and the time probe. The DNS
// servers of every adapter are added as "dns" destinations.
ForeignTunInspection InspectForeignTUN(const Context& ctx,
                                       std::span<const ForeignTunDestination> destinations);

}  // namespace vx::winnet
