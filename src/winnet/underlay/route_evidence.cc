/*
 * Turns a routing-table row into a route record, and a record into the text key by which
 * duplicates are found. Input that does not qualify gives an empty result, not an error.
 */
#include "winnet/underlay/route_evidence.h"

#include "base/strcat.h"
#include "winnet/ipv4/ip_sockaddr.h"

namespace vx::winnet {

std::optional<NetworkRouteEvidence> NetworkRouteEvidenceFromRow(
    const win::MIB_IPFORWARD_ROW2& row) {
  if (row.InterfaceIndex == 0) return std::nullopt;
  std::optional<IpAddress> destination = IpFromRawSockaddrInet(row.DestinationPrefix.Prefix);
  std::optional<IpAddress> next_hop = IpFromRawSockaddrInet(row.NextHop);
  if (!destination || !next_hop) return std::nullopt;
  const IpAddress base = destination->WithZone("").Unmap();
  if (row.DestinationPrefix.PrefixLength > base.BitLen()) return std::nullopt;
  return NetworkRouteEvidence{
      .if_index = row.InterfaceIndex,
      .luid = row.InterfaceLuid.Value,
      .destination = IpPrefix(base, row.DestinationPrefix.PrefixLength).Masked(),
      .next_hop = *next_hop,
      .metric = row.Metric,
      .protocol = row.Protocol,
      .loopback = row.Loopback != 0};
}

// LUID, protocol and the loopback flag are left out, so routes differing only in those count as
// one.
std::string RouteEvidenceKey(const NetworkRouteEvidence& route) {
  if (route.if_index == 0 || !route.destination.IsValid()) return {};
  return StrCat(route.destination.ToString(), "|", route.next_hop.ToString(), "|", route.if_index,
                "|", route.metric);
}

}  // namespace vx::winnet
