// The physical interface and next hop through which Windows reaches one
// proxy endpoint now, proven to be a real Ethernet or Wi-Fi adapter of this
// machine. Nothing is kept between calls: each reads the machine afresh.
#pragma once

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "winnet/underlay/physical_underlay_error.h"
#include "winnet/underlay/physical_underlay_selection.h"

namespace vx::winnet {

// Interfaces, then routes, then Windows' best route to `endpoint`; the
// first failure as it came.
Result<PhysicalUnderlayInventory> CollectPhysicalUnderlayInventory(const Context& ctx,
                                                                   const IpAddress& endpoint);

// Every failure is a PhysicalUnderlayError; one to collect the evidence
// (a context that ended among them) is its cause.
Result<PhysicalUnderlaySelection> ResolvePhysicalUnderlay(const Context& ctx,
                                                          const IpAddress& endpoint);

}  // namespace vx::winnet
