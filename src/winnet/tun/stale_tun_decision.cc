#include "winnet/tun/stale_tun_decision.h"

#include "winnet/network_guid.h"

namespace vx::winnet {

TunCleanupDecision TunCleanupAuthorized(const TunCleanupAuthority& authority, int candidates,
                                        int exact, std::span<const std::string> adapter_guids) {
  constexpr TunCleanupDecision kRefused{.refusal = ForeignTunCode::kOwnerUnknown};
  constexpr TunCleanupDecision kNothing{};
  if (!authority.Valid()) {
    return adapter_guids.empty() && candidates == 0 ? kNothing : kRefused;
  }
  const std::string owned = NormalizeNetworkGUID(authority.guid);
  for (const std::string& guid : adapter_guids) {
    if (NormalizeNetworkGUID(guid) != owned) return kRefused;
  }
  // Some candidate is not the owned device.
  if (exact < candidates) return kRefused;
  if (adapter_guids.empty() && exact == 0) return kNothing;
  return {.authorized = true};
}

}  // namespace vx::winnet
