// Reading the bytes of a WLAN_HOSTED_NETWORK_STATUS the WLAN API handed
// out (layout in win/wlanapi.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "win/wlanapi.h"

namespace vx::winnet {

win::DWORD HostedNetworkStatusState(const win::WLAN_HOSTED_NETWORK_STATUS* status);
win::DWORD HostedNetworkStatusPeerCount(const win::WLAN_HOSTED_NETWORK_STATUS* status);

struct HostedNetworkPeer {
  std::array<std::uint8_t, 6> mac{};
  win::DWORD auth_state = 0;
};
// Peer `i`; the caller has checked `i` against the peer count.
HostedNetworkPeer HostedNetworkStatusPeer(const win::WLAN_HOSTED_NETWORK_STATUS* status,
                                          std::size_t i);

}  // namespace vx::winnet
