/*
 * Decides whether one route and its interface may carry traffic to an endpoint, answering with a
 * reject reason or an empty string. The tests run from identity through state and adapter kind to
 * the next hop, and the first that fails names the reason, so reordering them changes what gets
 * counted. Families are compared by bit length, which is why the validator unmaps the endpoint and
 * the next hop before using them.
 */
#include "winnet/underlay/physical_underlay_checks.h"

#include <algorithm>

#include "base/text.h"
#include "winnet/underlay/physical_underlay_reasons.h"

namespace vx::winnet {
namespace {

bool SameFamily(const IpAddress& a, const IpAddress& b) { return a.BitLen() == b.BitLen(); }

}  // namespace

bool ValidUnderlayEndpoint(const IpAddress& address) {
  return address.IsValid() && !address.IsUnspecified() && !address.IsMulticast() &&
         !address.IsLoopback() && !address.IsLinkLocalUnicast() && address.Zone().empty();
}

bool RouteMatchesEndpoint(const IpAddress& endpoint, const NetworkRouteEvidence& route) {
  if (route.if_index == 0 || !route.destination.IsValid()) return false;
  // Route evidence keeps IPv4 destinations unmapped, so a mapped prefix
  // left here never holds an IPv4 endpoint.
  const IpAddress e = endpoint.Unmap();
  return SameFamily(route.destination.Addr(), e) && route.destination.Contains(e);
}

bool AddressIsOnInterface(const IpAddress& address, std::span<const IpPrefix> prefixes) {
  if (!address.IsValid() || !address.Zone().empty()) return false;
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const IpPrefix& p) {
    return p.IsValid() && SameFamily(p.Addr(), address) && p.Contains(address);
  });
}

bool AddressesEqualWithoutZone(const IpAddress& a, const IpAddress& b) {
  return a.Unmap().WithZone("") == b.Unmap().WithZone("");
}

std::string_view ValidatePhysicalUnderlayCandidate(const IpAddress& endpoint,
                                                   const NetworkRouteEvidence& route,
                                                   const NetworkInterfaceEvidence& iface) {
  // A mapped endpoint is its IPv4 form here too, as in the route match.
  const IpAddress target = endpoint.Unmap();
  // A route LUID of 0 counts as not given and passes on the index alone; any other value must
  // equal the interface's.
  if (iface.if_index == 0 || iface.luid == 0 || TrimSpace(iface.guid).empty() ||
      !iface.identity_closed || iface.if_index != route.if_index ||
      (route.luid != 0 && route.luid != iface.luid)) {
    return kUnderlayIdentityUnproven;
  }
  if (!iface.up) return kUnderlayInterfaceDown;
  if (iface.loopback || route.loopback) return kUnderlayLoopback;
  // VPN before virtual: a VPN adapter carries both marks.
  if (iface.vpn) return kUnderlayVpnInterface;
  if (iface.is_virtual) return kUnderlayVirtualInterface;
  if (iface.kind != kInterfaceKindEthernet && iface.kind != kInterfaceKindWifi) {
    return kUnderlayInterfaceTypeUnsupported;
  }
  if (!iface.hardware) return kUnderlayHardwareUnproven;

  const IpAddress next_hop = route.next_hop.Unmap();
  if (next_hop.IsValid() && !next_hop.IsUnspecified()) {
    if (!SameFamily(next_hop, target) || next_hop.IsMulticast()) {
      return kUnderlayAddressFamilyMismatch;
    }
    // An IPv6 next hop may carry a zone that the listed gateway lacks, so zones are left out of
    // this comparison.
    for (const IpAddress& gateway : iface.gateways) {
      if (AddressesEqualWithoutZone(next_hop, gateway)) return {};
    }
    if (AddressIsOnInterface(next_hop, iface.unicast)) return {};
    return iface.gateways.empty() ? kUnderlayGatewayUnavailable : kUnderlayGatewayMismatch;
  }
  if (AddressIsOnInterface(target, iface.unicast)) return {};
  return kUnderlayOnLinkUnproven;
}

}  // namespace vx::winnet
