/*
 * Counts the devices connected to the hosted network. The WLAN service is asked first, and its
 * answer counts even when it is zero; only if it gives no usable answer is the system's ARP table
 * searched for addresses under the given prefix. `ok` separates these two cases, so it is set only
 * once the status has been read and accepted.
 */
#include "winnet/legacy/hosted_network_peers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "base/byte_order.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/wlanapi.h"
#include "winnet/legacy/hosted_network_status.h"

namespace vx::winnet {
namespace {

std::string MacText(const std::array<std::uint8_t, 6>& mac) {
  // Six pairs of digits and five colons make 17 characters, plus the closing zero.
  char out[18];
  std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return out;
}

int CountClientsARP(std::string_view prefix) {
  win::ULONG size = 0;
  // The first call has no buffer and only asks for the size, so "insufficient buffer" is the
  // expected answer. If the table outgrows that size before the second call, that call fails and
  // the count is 0.
  win::DWORD r = win::GetIpNetTable(nullptr, &size, false);
  if (r != win::ERROR_INSUFFICIENT_BUFFER || size < 4) return 0;
  std::vector<std::uint8_t> table(size);
  if (win::GetIpNetTable(table.data(), &size, false) != 0) return 0;
  table.resize(std::min<std::size_t>(table.size(), size));
  return CountArpTableClients(table, prefix);
}

}  // namespace

HostedPeers AuthenticatedHotspotPeers() {
  HostedPeers out;
  win::DWORD negotiated = 0;
  win::HANDLE raw = nullptr;
  if (win::WlanOpenHandle(win::WLAN_API_VERSION_2_0, nullptr, &negotiated, &raw) != 0) return out;
  win::UniqueWlanHandle handle(raw);
  win::WlanMemory<win::WLAN_HOSTED_NETWORK_STATUS> status;
  if (win::WlanHostedNetworkQueryStatus(handle.get(), status.out(), nullptr) != 0 ||
      status.get() == nullptr) {
    return out;
  }
  win::DWORD count = HostedNetworkStatusPeerCount(status.get());
  // An inactive network or an empty list is a real answer of no clients, so it must not lead to
  // the ARP fallback.
  if (HostedNetworkStatusState(status.get()) != win::wlan_hosted_network_active || count == 0) {
    out.ok = true;
    return out;
  }
  // A count above the limit is not believed: no entry is read, and `ok` stays unset.
  if (count > kMaxHostedNetworkPeers) return out;
  for (std::size_t i = 0; i < count; ++i) {
    HostedNetworkPeer peer = HostedNetworkStatusPeer(status.get(), i);
    bool zero = std::all_of(peer.mac.begin(), peer.mac.end(), [](auto b) { return b == 0; });
    // The lowest bit of the first byte marks a group address, which can't belong to a single
    // device.
    bool group = (peer.mac[0] & 0x01) != 0;
    if (peer.auth_state != win::wlan_hosted_network_peer_state_authenticated || group || zero) {
      continue;
    }
    std::string mac = MacText(peer.mac);
    if (std::find(out.macs.begin(), out.macs.end(), mac) == out.macs.end()) {
      out.macs.push_back(std::move(mac));
    }
  }
  out.ok = true;
  return out;
}

int CountClients(std::string_view prefix) {
  HostedPeers peers = AuthenticatedHotspotPeers();
  if (peers.ok) return static_cast<int>(peers.macs.size());
  return CountClientsARP(prefix);
}

int CountArpTableClients(std::span<const std::uint8_t> table, std::string_view prefix) {
  if (table.size() < 4) return 0;
  // Held in 64 bits so that a huge row count can't wrap the size check below and let the loop run
  // past the table.
  std::uint64_t rows = LoadLittleEndian32(table.data());
  if (table.size() < 4 + win::kIpNetRowSize * rows) return 0;
  std::string gateway = std::string(prefix) + "1";
  std::set<std::string> seen;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::uint8_t* row = table.data() + 4 + i * win::kIpNetRowSize;
    std::uint32_t phys_len = LoadLittleEndian32(row + 4);
    const std::uint8_t* phys = row + 8;
    const std::uint8_t* addr = row + 16;  // network byte order
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", addr[0], addr[1], addr[2], addr[3]);
    std::string_view ip(text);
    if (!ip.starts_with(prefix) || ip == gateway || ip.ends_with(".255")) continue;
    // A length of 0 means no hardware address, and 8 is all the row has room for. Group addresses
    // are left out as well.
    if (phys_len < 1 || phys_len > 8 || (phys[0] & 0x01) != 0) continue;
    // The set counts an address once, even if several rows hold it.
    seen.insert(std::string(ip));
  }
  return static_cast<int>(seen.size());
}

}  // namespace vx::winnet
