/*
 * Reads fields of a hosted network status block by byte offset. The accessors share Bytes and
 * U32At and need a non-null pointer to a complete block.
 */
#include "winnet/hosted_network_status.h"

#include <cstring>

namespace vx::winnet {
namespace {

const std::uint8_t* Bytes(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return reinterpret_cast<const std::uint8_t*>(status);
}

// Puts a little-endian value together byte by byte, so p needs no alignment; bytes 02 01 00 00
// give 258.
win::DWORD U32At(const std::uint8_t* p) {
  return static_cast<win::DWORD>(p[0]) | static_cast<win::DWORD>(p[1]) << 8 |
         static_cast<win::DWORD>(p[2]) << 16 | static_cast<win::DWORD>(p[3]) << 24;
}

}  // namespace

win::DWORD HostedNetworkStatusState(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return U32At(Bytes(status) + win::kHostedNetworkStatusStateOffset);
}

win::DWORD HostedNetworkStatusPeerCount(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return U32At(Bytes(status) + win::kHostedNetworkStatusPeerCountOffset);
}

// Entries lie back to back after the peers offset. The index has to be below
// HostedNetworkStatusPeerCount for the same block.
HostedNetworkPeer HostedNetworkStatusPeer(const win::WLAN_HOSTED_NETWORK_STATUS* status,
                                          std::size_t i) {
  const std::uint8_t* at =
      Bytes(status) + win::kHostedNetworkStatusPeersOffset + i * win::kHostedNetworkPeerSize;
  HostedNetworkPeer peer;
  // The address is copied, so the returned peer stays valid after the block is released.
  std::memcpy(peer.mac.data(), at, peer.mac.size());
  peer.auth_state = U32At(at + win::kHostedNetworkPeerAuthStateOffset);
  return peer;
}

}  // namespace vx::winnet
