// Whether the stale-TUN cleanup may remove what it found: a pure decision
// on the loaded authority and what SetupAPI and the adapter list show.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "winnet/tun/foreign_tun_types.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

struct TunCleanupDecision {
  bool authorized = false;
  std::optional<ForeignTunCode> refusal;  // neither: nothing to remove
  friend bool operator==(const TunCleanupDecision&, const TunCleanupDecision&) = default;
};

// `candidates`: devices that look like the product's TUN; `exact`: those
// that are the authority's own device; `adapter_guids`: the GUIDs of the
// adapters whose identity matches. With a valid authority every adapter
// must be its own and every candidate exact; without one, anything found
// is refused.
TunCleanupDecision TunCleanupAuthorized(const TunCleanupAuthority& authority, int candidates,
                                        int exact, std::span<const std::string> adapter_guids);

}  // namespace vx::winnet
