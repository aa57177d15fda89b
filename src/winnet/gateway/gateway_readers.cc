/*
 * Turns what Windows reports about interfaces and routes into plain values that the choice of a
 * default route can work on. The adapter snapshots have to be read first, because the IPv4 route
 * read passes them on to SelectGatewayDefaultRoute beside the converted rows. The IPv6 question
 * stands apart: it takes one interface index and scans the IPv6 table itself. Nothing is kept
 * between calls.
 */
#include "winnet/gateway/gateway_readers.h"

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/adapter_addresses.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/ipv4/ip_sockaddr.h"

namespace vx::winnet {
namespace {

constexpr win::ULONG kGatewayAdapterFlags = win::GAA_FLAG_INCLUDE_PREFIX |
                                            win::GAA_FLAG_INCLUDE_GATEWAYS |
                                            win::GAA_FLAG_INCLUDE_ALL_INTERFACES;

// An address that does not convert leaves its field at the default, so the two ipv4 flags come
// from the raw address family and not from the conversion.
GatewayRouteRow RouteRowOf(const win::MIB_IPFORWARD_ROW2& row) {
  GatewayRouteRow out;
  const win::SOCKADDR_INET& prefix = row.DestinationPrefix.Prefix;
  out.ipv4 = prefix.si_family == win::AF_INET;
  if (auto destination = IpFromRawSockaddrInet(prefix)) out.destination = *destination;
  out.prefix_length = row.DestinationPrefix.PrefixLength;
  out.index = row.InterfaceIndex;
  out.loopback = row.Loopback != 0;
  out.next_hop_ipv4 = row.NextHop.si_family == win::AF_INET;
  if (auto next_hop = IpFromRawSockaddrInet(row.NextHop)) out.next_hop = *next_hop;
  out.metric = row.Metric;
  return out;
}

}  // namespace

Result<GatewayAdapterSnapshots> ReadGatewayAdapterSnapshots(const Context& ctx) {
  auto list =
      FetchAdapterAddresses(ctx, kGatewayAdapterFlags, kGatewayAdapterFetchAttempts, win::AF_INET);
  if (!list.ok()) return list.error();
  GatewayAdapterSnapshots out;
  for (const win::IP_ADAPTER_ADDRESSES& a : *list) {
    GatewayAdapterSnapshot snapshot{.index = a.IfIndex,
                                    .guid = a.AdapterName,
                                    .friendly = a.FriendlyName,
                                    .description = a.Description,
                                    .if_type = a.IfType,
                                    .oper_status = a.OperStatus,
                                    .ipv4_metric = a.Ipv4Metric};
    for (const win::IP_ADAPTER_UNICAST_ADDRESS& u : a.UnicastAddresses) {
      auto address = IpFromSocketAddress(u.Address);
      if (!address || !address->Unmap().Is4()) continue;
      snapshot.unicast.push_back({address->Unmap(), u.OnLinkPrefixLength});
    }
    out[snapshot.index] = std::move(snapshot);
  }
  return out;
}

Result<GatewayDefaultRoute> ReadGatewayDefaultRoute(const Context& ctx,
                                                    const GatewayAdapterSnapshots& adapters) {
  auto table = win::GetIpForwardTable2(win::AF_INET);
  if (!table.ok()) return NewGatewayError(kGatewayNoDefaultRoute, Win32Error(table.error));
  // A call that succeeds but hands back no table has no Windows error to report, so the cause
  // stays empty.
  if (!table.value) return NewGatewayError(kGatewayNoDefaultRoute, {});
  std::vector<GatewayRouteRow> rows;
  rows.reserve(table.value->Table.size());
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) rows.push_back(RouteRowOf(row));
  return SelectGatewayDefaultRoute(ctx, rows, adapters);
}

Result<bool> GatewayIPv6DefaultRoutePresent(const Context& ctx, std::uint32_t index) {
  auto table = win::GetIpForwardTable2(win::AF_INET6);
  // These two codes must be tested before ok(), which would turn them into a failure of the whole
  // check.
  if (table.error == win::ERROR_NOT_SUPPORTED || table.error == win::ERROR_NO_DATA) return false;
  if (!table.ok()) return Win32Error(table.error);
  if (!table.value) return false;
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
    // A cancelled scan ends in an error, because "false" would claim that every row had been
    // looked at.
    if (Error err = ctx.Err()) return err;
    // Prefix length 0 is what makes a route a default route: ::/0 goes on to the next hop test,
    // 2000::/3 is skipped.
    if (row.InterfaceIndex != index || row.DestinationPrefix.PrefixLength != 0 || row.Loopback) {
      continue;
    }
    if (row.NextHop.si_family != win::AF_INET6) continue;
    auto next_hop = IpFromRawSockaddrInet(row.NextHop);
    // A next hop of :: names no router, so the scan moves on to the next row; fe80::1 ends it with
    // true.
    if (next_hop && !next_hop->IsUnspecified()) return true;
  }
  return false;
}

}  // namespace vx::winnet
