/*
 * Turns an observation into a report in steps that depend on their order. Adapters are filtered
 * and indexed first, because a route or proof can raise a takeover only when its interface index
 * is found there. Routes then yield takeovers and note default routes, which the proofs afterwards
 * confirm or leave unused. Policy findings join last, and the set of takeovers together with
 * owner_unknown decides level and code. That flag stands for gaps in the evidence too, not just an
 * unnamed adapter owner.
 */
#include "winnet/tun/foreign_tun_classify.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "base/strcat.h"
#include "winnet/network_guid.h"
#include "winnet/tun/foreign_tun_guid_hash.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {
namespace {

using Takeover = ForeignTunTakeoverKind;

// Compared as text with a masked prefix, so an entry must be spelled exactly as IpPrefix::ToString
// prints it.
constexpr std::pair<std::string_view, Takeover> kRoutePrefixes[] = {
    {"0.0.0.0/0", Takeover::kDefaultIpv4},        {"::/0", Takeover::kDefaultIpv6},
    {"0.0.0.0/1", Takeover::kHalfDefaultIpv4Low}, {"128.0.0.0/1", Takeover::kHalfDefaultIpv4High},
    {"::/1", Takeover::kHalfDefaultIpv6Low},      {"8000::/1", Takeover::kHalfDefaultIpv6High},
};

// Control plane is also the answer for a kind outside the list, so the caller validates the kind
// first.
Takeover TakeoverOf(ForeignTunDestinationKind kind) {
  switch (kind) {
    case ForeignTunDestinationKind::kDns:
      return Takeover::kDns;
    case ForeignTunDestinationKind::kNtp:
      return Takeover::kNtp;
    case ForeignTunDestinationKind::kEndpoint:
      return Takeover::kEndpoint;
    case ForeignTunDestinationKind::kControlPlane:
      break;
  }
  return Takeover::kControlPlane;
}

// True for a default, half-default or destination takeover. The three excluded kinds are judged
// separately in ClassifyForeignTun.
bool HasRouteTakeover(const std::set<Takeover>& takeovers) {
  return std::any_of(takeovers.begin(), takeovers.end(), [](Takeover t) {
    return t != Takeover::kSubnetOverlap && t != Takeover::kWfpFilter && t != Takeover::kNrptPolicy;
  });
}

struct DefaultRoutes {
  bool ipv4 = false;
  bool ipv6 = false;
};

}  // namespace

std::vector<ForeignTunDestination> NormalizeForeignTunDestinations(
    std::span<const ForeignTunDestination> destinations) {
  std::vector<ForeignTunDestination> out;
  for (const ForeignTunDestination& d : destinations) {
    // Unmapping comes before the duplicate test, so an IPv4 address and its IPv4-mapped form
    // collapse into one entry.
    ForeignTunDestination kept{.address = d.address.Unmap(), .kind = d.kind};
    if (!ValidUnderlayEndpoint(kept.address) || !ValidForeignTunDestinationKind(kept.kind)) {
      continue;
    }
    if (std::find(out.begin(), out.end(), kept) != out.end()) continue;
    out.push_back(std::move(kept));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ForeignTunDestination& a, const ForeignTunDestination& b) {
                     std::string_view ka = ForeignTunDestinationKindName(a.kind);
                     std::string_view kb = ForeignTunDestinationKindName(b.kind);
                     if (ka != kb) return ka < kb;
                     return a.address < b.address;
                   });
  return out;
}

std::optional<ForeignTunTakeoverKind> ClassifyForeignRoutePrefix(const IpPrefix& prefix) {
  std::string text = prefix.Masked().ToString();
  for (const auto& [name, kind] : kRoutePrefixes) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

bool RouteOverlapsProductSubnet(const IpPrefix& prefix) {
  static const IpPrefix subnet = *IpPrefix::Parse(kProductSubnet);
  // Unmapped as the route rows are: the address, with the length as it
  // stands (one past 32 makes no IPv4 prefix).
  if (!prefix.IsValid()) return false;
  IpPrefix p(prefix.Addr().Unmap(), prefix.Bits());
  if (!p.IsValid() || !p.Addr().Is4() || p.Bits() < 2) return false;
  IpPrefix masked = p.Masked();
  return masked.Contains(subnet.Addr()) || subnet.Contains(masked.Addr());
}

std::vector<std::string> UniqueStringsBounded(std::vector<std::string> values, std::size_t limit) {
  std::erase(values, std::string());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // Cut after sorting, so the values kept do not depend on the input order.
  if (values.size() > limit) values.resize(limit);
  return values;
}

ForeignTunReport ClassifyForeignTun(const ForeignTunObservation& o) {
  ForeignTunReport r;
  r.wfp_provider_count = o.wfp_provider_count;
  r.wfp_filter_count = o.wfp_filter_count;
  r.nrpt_rule_count = o.nrpt_rule_count;
  r.dns_count = o.dns_count;

  // Interfaces: by index for the routes and proofs, by identity for the
  // counts (one adapter may show under two indexes).
  std::map<std::uint32_t, const ForeignTunInterface*> by_index;
  std::map<std::string, bool> identity_up;
  std::vector<std::string> hashes;
  for (const ForeignTunInterface& i : o.interfaces) {
    // An adapter dropped here is missing from by_index, so its routes and proofs raise no
    // takeover. Index 0 is never stored and thus matches nothing.
    if (i.if_index == 0 || i.product_owned || !(i.vpn || i.is_virtual)) continue;
    by_index[i.if_index] = &i;
    std::string key =
        ValidNetworkGUID(i.guid) ? NormalizeNetworkGUID(i.guid) : StrCat("ifindex:", i.if_index);
    auto [at, first] = identity_up.try_emplace(std::move(key), false);
    // Up under any index is up: one GUID at index 7 down and index 9 up gives interface_count 1,
    // up_count 1, down_count 0.
    at->second = at->second || i.up;
    if (first) hashes.push_back(HashForeignTunGUID(i.guid));
    if (i.up && !i.known_owner) r.owner_unknown = true;
  }
  r.interface_count = static_cast<int>(identity_up.size());
  for (const auto& [key, up] : identity_up) ++(up ? r.up_count : r.down_count);
  r.guid_hashes = UniqueStringsBounded(std::move(hashes), kForeignTunGuidHashLimit);

  std::set<Takeover> takeovers;
  std::map<std::uint32_t, DefaultRoutes> defaults;
  for (const ForeignTunRoute& route : o.routes) {
    auto at = by_index.find(route.if_index);
    if (at == by_index.end() || !route.destination.IsValid()) continue;
    ++r.route_count;
    // Counted above even when the adapter is down, so with nothing else found one leftover route
    // gives kPresent, not kInactive.
    if (!at->second->up) continue;
    std::optional<Takeover> kind = ClassifyForeignRoutePrefix(route.destination);
    // A default route may lose to another adapter's, so it is only noted until a proof shows
    // traffic using the adapter. A half-default beats any /0 by its longer prefix and counts at
    // once.
    if (kind == Takeover::kDefaultIpv4) {
      defaults[route.if_index].ipv4 = true;
    } else if (kind == Takeover::kDefaultIpv6) {
      defaults[route.if_index].ipv6 = true;
    } else if (kind) {
      takeovers.insert(*kind);
    }
    if (RouteOverlapsProductSubnet(route.destination)) takeovers.insert(Takeover::kSubnetOverlap);
  }

  for (const ForeignTunRouteProof& proof : o.proofs) {
    ++r.destination_count;
    if (!proof.complete) {
      r.owner_unknown = true;
      continue;
    }
    ++r.proved_count;
    auto at = by_index.find(proof.if_index);
    // The path is proved but does not leave through a foreign adapter that is up, so it is no
    // finding.
    if (at == by_index.end() || !at->second->up) continue;
    if (auto d = defaults.find(proof.if_index); d != defaults.end()) {
      if (!proof.ipv6 && d->second.ipv4) takeovers.insert(Takeover::kDefaultIpv4);
      if (proof.ipv6 && d->second.ipv6) takeovers.insert(Takeover::kDefaultIpv6);
    }
    if (ValidForeignTunDestinationKind(proof.kind)) {
      takeovers.insert(TakeoverOf(proof.kind));
    } else {
      r.owner_unknown = true;
    }
  }

  if (o.wfp_blocking) takeovers.insert(Takeover::kWfpFilter);
  if (o.wfp_uncertain) r.owner_unknown = true;
  if (o.nrpt_catch_all) {
    takeovers.insert(Takeover::kNrptPolicy);
    // HasRouteTakeover ignores the NRPT kind, so without this flag a catch-all rule alone would
    // end as present or inactive.
    r.owner_unknown = true;
  }
  if (!o.collected || !o.wfp_inspected || !o.nrpt_inspected) r.owner_unknown = true;

  r.takeovers.assign(takeovers.begin(), takeovers.end());
  std::sort(r.takeovers.begin(), r.takeovers.end(), [](Takeover a, Takeover b) {
    return ForeignTunTakeoverKindName(a) < ForeignTunTakeoverKindName(b);
  });

  auto set = [&r](ForeignTunLevel level, ForeignTunCode code) {
    r.level = level;
    r.code = code;
  };
  // The first match wins: a blocking filter beside a subnet overlap gives kWfpPolicy, while
  // r.takeovers still lists both.
  if (takeovers.contains(Takeover::kWfpFilter)) {
    set(ForeignTunLevel::kConfirmedInterfering, ForeignTunCode::kWfpPolicy);
  } else if (takeovers.contains(Takeover::kSubnetOverlap)) {
    set(ForeignTunLevel::kConfirmedInterfering, ForeignTunCode::kSubnetOverlap);
  } else if (HasRouteTakeover(takeovers)) {
    set(ForeignTunLevel::kConfirmedInterfering, ForeignTunCode::kRouteTakeover);
  } else if (r.owner_unknown) {
    set(ForeignTunLevel::kUnknown, ForeignTunCode::kOwnerUnknown);
  } else if (r.up_count > 0 || r.route_count > 0) {
    set(ForeignTunLevel::kPresentNonInterfering, ForeignTunCode::kPresent);
  } else {
    set(ForeignTunLevel::kInactive, ForeignTunCode::kInactive);
  }
  return r;
}

}  // namespace vx::winnet
