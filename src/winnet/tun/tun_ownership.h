// Which journal owns the product's TUN device: the TUN cleanup authority
// as the journals record it, and its retirement once the device is gone.
#pragma once

#include <string_view>

#include "base/result.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

// The modern hotspot backend's journal, read here and never written.
inline constexpr std::string_view kModernHotspotJournalFileName = "modern-hotspot-v2.json";

// "product TUN ownership unavailable": no journal gives a valid authority.
const Error& ProductTunOwnershipUnavailable();
// "multiple product TUN ownership journals": more than one does, so none
// may be trusted.
const Error& MultipleProductTunOwnershipJournals();

// The one valid authority across the modern hotspot, gateway router and
// bypass router journals. A router journal that cannot be loaded makes
// ownership unavailable whatever the others hold.
Result<TunCleanupAuthority> LoadTunCleanupAuthority();

// The modern hotspot journal's authority; unavailable for a file that is
// missing, empty, past 64 KiB, not JSON, of another version, product,
// backend or stage, or whose authority is not valid.
Result<TunCleanupAuthority> LoadModernTunCleanupAuthority();

// Removes the router journal the authority came from (one already gone
// counts as removed); a modern authority is left to its backend, any other
// source is unavailable.
Error FinalizeTunCleanupAuthority(const TunCleanupAuthority& authority);

}  // namespace vx::winnet
