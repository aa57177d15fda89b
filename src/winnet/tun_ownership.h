// Which journal owns the product's TUN device: the TUN cleanup authority
// as the journals record it.
#pragma once

#include "base/result.h"
#include "winnet/tun_cleanup_authority.h"

namespace vx::winnet {

// "product TUN ownership unavailable": no journal gives a valid authority.
const Error& ProductTunOwnershipUnavailable();

// The one valid authority across the modern hotspot, gateway router and
// bypass router journals.
Result<TunCleanupAuthority> LoadTunCleanupAuthority();

}  // namespace vx::winnet
