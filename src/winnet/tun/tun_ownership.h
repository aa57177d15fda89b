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
// "multiple product TUN ownership journals": valid authorities name
// different devices, so none may be trusted.
const Error& MultipleProductTunOwnershipJournals();

// The valid authorities across the modern hotspot, gateway router, bypass
// router and engine TUN journals, when they all name one GUID: the first of
// them in that order. A journal other than the modern one that cannot be
// loaded makes ownership unavailable whatever the others hold.
Result<TunCleanupAuthority> LoadTunCleanupAuthority();

// The modern hotspot journal's authority; unavailable for a file that is
// missing, empty, past 64 KiB, not JSON, of another version, product,
// backend or stage, or whose authority is not valid.
Result<TunCleanupAuthority> LoadModernTunCleanupAuthority();

// Removes every router or engine TUN journal that, read again now, gives a
// valid authority for the authority's GUID, and no other (one already gone
// counts as removed); the modern journal is left to its backend. An invalid
// authority is unavailable.
Error FinalizeTunCleanupAuthority(const TunCleanupAuthority& authority);

}  // namespace vx::winnet
