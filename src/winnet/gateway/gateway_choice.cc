/*
 * Picks the default route to serve and the PC's own address on that route's adapter. The route
 * choice drops rows that are not usable, adds the route and interface metrics and keeps the lowest
 * sum, noting whether a different route ties with it. The address choice then takes the chosen
 * next hop and looks for the adapter address whose network contains it. Both work on the values
 * passed in and keep no state between calls.
 */
#include "winnet/gateway/gateway_choice.h"

#include "base/strcat.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::winnet {

bool GatewayPhysicalAdapterSupported(const GatewayAdapterSnapshot& adapter) {
  // The friendly name and description are checked as one text, so a refused word in either rules
  // the adapter out.
  return adapter.index != 0 && !adapter.guid.empty() && adapter.oper_status == 1 &&
         (adapter.if_type == kIfTypeEthernet || adapter.if_type == kIfTypeIeee80211) &&
         GatewayPhysicalAdapterIdentityAllowed(StrCat(adapter.friendly, " ", adapter.description));
}

Result<GatewayDefaultRoute> SelectGatewayDefaultRoute(const Context& ctx,
                                                      const std::vector<GatewayRouteRow>& routes,
                                                      const GatewayAdapterSnapshots& adapters) {
  std::optional<GatewayDefaultRoute> kept;
  std::uint64_t kept_cost = 0;
  bool ambiguous = false;
  for (const GatewayRouteRow& row : routes) {
    if (Error err = ctx.Err()) return err;
    if (!row.ipv4 || !row.destination.Is4() || !row.destination.IsUnspecified() ||
        row.prefix_length != 0 || row.index == 0 || row.loopback) {
      continue;
    }
    auto adapter = adapters.find(row.index);
    if (adapter == adapters.end() || !GatewayPhysicalAdapterSupported(adapter->second)) continue;
    if (!row.next_hop_ipv4 || !row.next_hop.Is4() || row.next_hop.IsUnspecified() ||
        !GatewayPrivateIPv4(row.next_hop)) {
      continue;
    }
    // Summed in 64 bits, since two large 32-bit metrics could wrap round and look cheap. A route
    // metric of 25 on an interface metric of 35 costs 60.
    std::uint64_t cost = std::uint64_t{row.metric} + adapter->second.ipv4_metric;
    if (!kept || cost < kept_cost) {
      kept = GatewayDefaultRoute{row.index, row.next_hop};
      kept_cost = cost;
      // A tie matters only at the lowest cost: after two different routes at 50, one at 40 clears
      // the mark.
      ambiguous = false;
    } else if (cost == kept_cost && (row.index != kept->index || row.next_hop != kept->next_hop)) {
      // A repeated row with the same interface and next hop is no conflict.
      ambiguous = true;
    }
  }
  if (!kept) return NewGatewayError(kGatewayNoDefaultRoute, {});
  if (ambiguous) {
    return NewGatewayError(kGatewayAdapterUnsupported,
                           MakeError("multiple equal-cost default routes"));
  }
  return *kept;
}

GatewayLocalAddress ChooseGatewayLocalAddress(const std::vector<GatewayUnicast>& unicast,
                                              const IpAddress& next_hop) {
  GatewayLocalAddress out;
  int counted = 0;
  for (const GatewayUnicast& entry : unicast) {
    if (!GatewayPrivateIPv4(entry.address) || entry.prefix_length < 1 || entry.prefix_length > 30) {
      continue;
    }
    if (!IpPrefix(entry.address.Unmap(), entry.prefix_length).Masked().Contains(next_hop)) continue;
    out.address = entry;
    ++counted;
  }
  out.ambiguous = counted > 1;
  return out;
}

}  // namespace vx::winnet
