/*
 * Picks single fields out of a status buffer by fixed byte offsets, loading numbers as
 * little-endian 32-bit values and copying peers out by value. The functions neither check the
 * pointer nor keep it, so the caller tests for null first and holds the buffer until the call
 * returns.
 */
#include "winnet/legacy/hosted_network_status.h"

#include <cstring>

#include "base/byte_order.h"

namespace vx::winnet {
namespace {

const std::uint8_t* Bytes(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return reinterpret_cast<const std::uint8_t*>(status);
}

}  // namespace

win::DWORD HostedNetworkStatusState(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return LoadLittleEndian32(Bytes(status) + win::kHostedNetworkStatusStateOffset);
}

win::DWORD HostedNetworkStatusPeerCount(const win::WLAN_HOSTED_NETWORK_STATUS* status) {
  return LoadLittleEndian32(Bytes(status) + win::kHostedNetworkStatusPeerCountOffset);
}

HostedNetworkPeer HostedNetworkStatusPeer(const win::WLAN_HOSTED_NETWORK_STATUS* status,
                                          std::size_t i) {
  // Peer records lie back to back: i = 0 is at the peers offset itself, i = 2 two record sizes
  // further on. The address fills a record's first six bytes.
  const std::uint8_t* at =
      Bytes(status) + win::kHostedNetworkStatusPeersOffset + i * win::kHostedNetworkPeerSize;
  HostedNetworkPeer peer;
  std::memcpy(peer.mac.data(), at, peer.mac.size());
  peer.auth_state = LoadLittleEndian32(at + win::kHostedNetworkPeerAuthStateOffset);
  return peer;
}

}  // namespace vx::winnet
