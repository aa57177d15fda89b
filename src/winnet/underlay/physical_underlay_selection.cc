/*
 * Picks the route and interface for an endpoint from an inventory already collected. Candidates
 * are gathered without duplicates, ranked, then checked in that order, and the first to pass is
 * returned at once. Rejections are counted along the way and leave only with the error. When
 * Windows' best route runs through a VPN adapter, it is rejected first and a table route through a
 * physical adapter can still win.
 */
#include "winnet/underlay/physical_underlay_selection.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "winnet/underlay/physical_underlay_checks.h"
#include "winnet/underlay/physical_underlay_error.h"
#include "winnet/underlay/physical_underlay_reasons.h"
#include "winnet/underlay/route_evidence.h"

namespace vx::winnet {
namespace {

struct Candidate {
  NetworkRouteEvidence route;
  bool best = false;
};

// The best route first; a table route with the same key is that route
// again and gives way to the flagged one.
std::vector<Candidate> GatherCandidates(const PhysicalUnderlayInventory& inventory) {
  std::vector<Candidate> out;
  std::set<std::string> seen;
  if (std::string key = RouteEvidenceKey(inventory.best_route); !key.empty()) {
    seen.insert(std::move(key));
    out.push_back({inventory.best_route, true});
  }
  for (const NetworkRouteEvidence& route : inventory.routes) {
    std::string key = RouteEvidenceKey(route);
    // The metric is part of the key, so a route that differs from an earlier one only in its
    // metric stays a separate candidate.
    if (key.empty() || !seen.insert(std::move(key)).second) continue;
    out.push_back({route, false});
  }
  return out;
}

void RankCandidates(std::vector<Candidate>& candidates, const IpAddress& endpoint,
                    const InterfaceEvidenceMap& interfaces) {
  const bool v4 = endpoint.Is4();
  // 64 bits: two 32-bit metrics may not wrap into a small sum.
  auto cost = [&](const NetworkRouteEvidence& r) {
    std::uint64_t metric = 0;
    // An interface without evidence adds 0 here; its route cannot win anyway, since the selection
    // loop rejects it.
    if (auto it = interfaces.find(r.if_index); it != interfaces.end()) {
      metric = v4 ? it->second.metric_v4 : it->second.metric_v6;
    }
    return metric + r.metric;
  };
  // The best route outranks even a longer prefix. Among table routes a /24 comes before a /0
  // whatever the metrics, and with equal prefixes interface metric 25 plus route metric 10 beats
  // 50 plus 0. Full ties keep their table order, as the sort is stable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](const Candidate& a, const Candidate& b) {
                     if (a.best != b.best) return a.best;
                     if (a.route.destination.Bits() != b.route.destination.Bits()) {
                       return a.route.destination.Bits() > b.route.destination.Bits();
                     }
                     if (std::uint64_t ca = cost(a.route), cb = cost(b.route); ca != cb)
                       return ca < cb;
                     return a.route.if_index < b.route.if_index;
                   });
}

}  // namespace

Result<PhysicalUnderlaySelection> SelectPhysicalUnderlay(
    const IpAddress& endpoint, const PhysicalUnderlayInventory& inventory) {
  const IpAddress target = endpoint.Unmap();
  if (!ValidUnderlayEndpoint(target)) return MakePhysicalUnderlayError({});

  std::vector<Candidate> candidates = GatherCandidates(inventory);
  RankCandidates(candidates, target, inventory.interfaces);

  PhysicalUnderlayDiagnostics diagnostics;
  for (const Candidate& c : candidates) {
    std::string_view reason;
    // Both families are ranked together, so IPv6 routes for an IPv4 endpoint drop out here,
    // without raising candidate_count or setting best_rejected.
    if (!RouteMatchesEndpoint(target, c.route)) {
      ++diagnostics.rejections[std::string(kUnderlayRouteNotMatching)];
      continue;
    }
    auto it = inventory.interfaces.find(c.route.if_index);
    if (it == inventory.interfaces.end()) {
      reason = kUnderlayInterfaceMissing;
    } else {
      reason = ValidatePhysicalUnderlayCandidate(target, c.route, it->second);
      if (reason.empty()) {
        return PhysicalUnderlaySelection{.endpoint = target, .iface = it->second, .route = c.route};
      }
    }
    ++diagnostics.rejections[std::string(reason)];
    ++diagnostics.candidate_count;
    if (c.best) diagnostics.best_rejected = true;
  }
  return MakePhysicalUnderlayError(std::move(diagnostics));
}

}  // namespace vx::winnet
