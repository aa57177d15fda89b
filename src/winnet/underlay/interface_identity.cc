/*
 * Checks an interface's index, LUID and GUID against Windows' own conversions, stopping at the
 * first that fails or disagrees.
 */
#include "winnet/underlay/interface_identity.h"

#include <string>

#include "win/iphlpapi.h"
#include "winnet/network_guid.h"

namespace vx::winnet {

bool ProveInterfaceIdentityRoundTrip(std::uint32_t if_index, std::uint64_t luid,
                                     std::string_view guid) {
  if (if_index == 0 || luid == 0) return false;
  const win::NET_LUID net_luid{luid};
  auto by_index = win::ConvertInterfaceIndexToLuid(if_index);
  if (!by_index.ok() || by_index.value != net_luid) return false;
  auto index = win::ConvertInterfaceLuidToIndex(net_luid);
  if (!index.ok() || index.value != if_index) return false;
  auto by_luid = win::ConvertInterfaceLuidToGuid(net_luid);
  // Both sides are brought to text in normal form, so the spelling of `guid` does not decide the
  // comparison.
  if (!by_luid.ok() || NetworkGUIDText(by_luid.value) != NormalizeNetworkGUID(guid)) return false;
  // `by_luid` already equals `guid` here, so the way back needs no parsing.
  auto back = win::ConvertInterfaceGuidToLuid(by_luid.value);
  return back.ok() && back.value == net_luid;
}

}  // namespace vx::winnet
