// Who is connected to the attempt's hotspot: the Mobile Hotspot's clients
// or the legacy hosted network's authenticated peers.
#include "wifi/funnel/peer_sampler.h"
#include "winnet/legacy/hosted_network_peers.h"

namespace vx::wifi {

PeerSample QueryAuthenticatedDevicePeers(const Context& ctx, const AttemptBackend& backend,
                                         const std::shared_ptr<ModernControllerSession>& session) {
  if (ctx.Done()) return {};
  if (backend == kAttemptModern) {
    if (!session) return {};
    auto clients = session->Clients(ctx);
    if (!clients.ok()) return {};
    PeerSample out{.ok = true};
    out.peers.reserve(clients->size());
    for (const modernhotspot::Client& c : *clients) out.peers.push_back(c.mac);
    return out;
  }
  winnet::HostedPeers peers = winnet::AuthenticatedHotspotPeers();
  return {.peers = std::move(peers.macs), .ok = peers.ok};
}

}  // namespace vx::wifi
