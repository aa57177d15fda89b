/*
 * Reads adapters, routes, filter policy and name-resolution policy into one observation for the
 * classifier. Without adapters or routes there is no observation at all, whereas a failed WFP or
 * NRPT reading only clears its inspected flag and the collection goes on. The adapter evidence is
 * read first because it supplies the candidates that select routes, the DNS servers to test and
 * the indexes against which a best route is checked.
 */
#include "winnet/tun/foreign_tun_observe.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/strcat.h"
#include "win/errors.h"
#include "winnet/network_guid.h"
#include "winnet/tun/foreign_tun_classify.h"
#include "winnet/tun/foreign_wfp_policy.h"
#include "winnet/tun/nrpt_policy.h"
#include "winnet/tun/owned_tun.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

// Driver names that always tell who owns an adapter.
constexpr std::string_view kKnownTunDrivers[] = {"wintun", "wireguard", "tap-windows", "ovpn-dco"};

bool OwnerKnown(const NetworkInterfaceEvidence& e) {
  // The spaces keep neighbouring fields apart: "win" followed by "tun" must not read as wintun.
  std::string identity = StrCat(e.friendly_name, " ", e.description, " ", e.service_name, " ",
                                e.component_id, " ", e.provider, " ", e.pnp_instance);
  return e.vpn || NetworkIdentityHasMarker(identity, VpnIdentityMarkers()) ||
         NetworkIdentityHasMarker(identity, VirtualIdentityMarkers()) ||
         NetworkIdentityHasMarker(identity, kKnownTunDrivers);
}

ForeignTunRouteProof Prove(const ForeignTunDestination& d, const InterfaceEvidenceMap& evidence) {
  ForeignTunRouteProof proof{.kind = d.kind, .ipv6 = !d.address.Is4()};
  Result<NetworkRouteEvidence> best = CollectGlobalBestRoute(d.address);
  if (!best.ok()) {
    // No route at all is a path too: nothing can capture it.
    proof.complete = IsWin32(best.error(), win::ERROR_NETWORK_UNREACHABLE) ||
                     IsWin32(best.error(), win::ERROR_HOST_UNREACHABLE);
    return proof;
  }
  // A best route over an interface the evidence does not list stays incomplete, which the
  // classifier takes as unknown and not as a free path.
  if (evidence.contains(best->if_index)) {
    proof.complete = true;
    proof.if_index = best->if_index;
  }
  return proof;
}

}  // namespace

std::optional<std::string> CurrentProductTunOwnershipGUID() {
  Result<TunCleanupAuthority> authority = LoadTunCleanupAuthority();
  if (!authority.ok() || !authority->Valid()) return std::nullopt;
  return authority->guid;
}

std::vector<ForeignTunInterface> ForeignTunCandidates(const InterfaceEvidenceMap& evidence,
                                                      std::string_view product_guid) {
  std::string product = product_guid.empty() ? std::string() : NormalizeNetworkGUID(product_guid);
  std::vector<ForeignTunInterface> out;
  for (const auto& [index, e] : evidence) {
    // The name alone makes an adapter a candidate, not the product's: a look-alike with another
    // GUID is still classified as foreign.
    bool named = OwnedTunInterfaceNameMatches(kTunNameMarker, e.friendly_name) ||
                 OwnedTunInterfaceNameMatches(kTunNameMarker, e.description);
    if (!e.vpn && !e.is_virtual && !named) continue;
    // An empty product GUID must match nothing; without the first test it would equal that of an
    // adapter without a GUID and exempt it as the product's own.
    bool product_owned = !product.empty() && NormalizeNetworkGUID(e.guid) == product;
    out.push_back({.if_index = e.if_index,
                   .guid = e.guid,
                   .up = e.up,
                   .known_owner = OwnerKnown(e) || product_owned,
                   .product_owned = product_owned,
                   .vpn = e.vpn || named,
                   .is_virtual = e.is_virtual || named});
  }
  return out;
}

Result<ForeignTunObservation> CollectForeignTunObservation(
    const Context& ctx, std::span<const ForeignTunDestination> destinations) {
  Result<InterfaceEvidenceMap> interfaces = CollectNetworkInterfaceEvidence(ctx);
  if (!interfaces.ok()) return interfaces.error();
  Result<std::vector<NetworkRouteEvidence>> routes = CollectNetworkRouteEvidence(ctx);
  if (!routes.ok()) return routes.error();

  ForeignTunObservation o;
  // Without a valid ownership record the GUID is empty and no adapter is exempt.
  o.interfaces =
      ForeignTunCandidates(*interfaces, CurrentProductTunOwnershipGUID().value_or(std::string()));
  std::set<std::uint32_t> candidates;
  for (const ForeignTunInterface& i : o.interfaces) candidates.insert(i.if_index);
  for (const NetworkRouteEvidence& r : *routes) {
    if (candidates.contains(r.if_index)) {
      o.routes.push_back({.if_index = r.if_index, .destination = r.destination});
    }
  }

  std::vector<ForeignTunDestination> wanted(destinations.begin(), destinations.end());
  // Servers are taken from all adapters, not just candidates; one listed by two adapters is proved
  // and counted once after normalising.
  for (const auto& [index, e] : *interfaces) {
    for (const IpAddress& dns : e.dns) {
      IpAddress address = dns.Unmap();
      if (ValidUnderlayEndpoint(address)) {
        wanted.push_back({.address = address, .kind = ForeignTunDestinationKind::kDns});
      }
    }
  }
  for (const ForeignTunDestination& d : NormalizeForeignTunDestinations(wanted)) {
    // Tested before each route lookup; the policy readings below take no context and run to their
    // end.
    if (Error err = ctx.Err()) return err;
    o.proofs.push_back(Prove(d, *interfaces));
    if (d.kind == ForeignTunDestinationKind::kDns) ++o.dns_count;
  }

  ForeignWfpPolicy wfp = CollectForeignWfpPolicyDetailed();
  o.wfp_provider_count = wfp.provider_count;
  o.wfp_filter_count = wfp.filter_count;
  o.wfp_blocking = wfp.blocking;
  o.wfp_uncertain = wfp.uncertain;
  o.wfp_inspected = wfp.error.ok();
  NrptPolicy nrpt = CollectNRPTPolicy();
  o.nrpt_rule_count = nrpt.rule_count;
  o.nrpt_catch_all = nrpt.catch_all;
  o.nrpt_inspected = nrpt.error.ok();
  // Reached only after adapters and routes were read and all destinations were tried; a proof may
  // still be incomplete.
  o.collected = true;
  return o;
}

}  // namespace vx::winnet
