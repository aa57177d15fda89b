// The stale-TUN cleanup's refusals and failures: a ForeignTunError whose
// report counts and hashes the adapters concerned.
#pragma once

#include <span>

#include "base/error.h"
#include "winnet/adapter.h"
#include "winnet/tun/foreign_tun_types.h"

namespace vx::winnet {

// Level "unknown", the code, the adapters counted (in all, up, down) and
// the hash of each adapter's GUID in list order (empty hashes left out);
// owner unknown exactly for "foreign_tun_owner_unknown". `cause` may be
// empty.
Error ForeignTunCleanupError(ForeignTunCode code, std::span<const Adapter> adapters,
                             const Error& cause);

}  // namespace vx::winnet
