// The best route: what Windows would send a packet to a destination through.
#include <algorithm>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"

namespace vx::win {
// Leaves both the interface and the source open (the two null arguments), so BestRoute weighs the
// routes of every interface. A route names its interface by LUID; the index is taken from its
// finished row.
WinResult<DWORD> GetBestInterfaceEx(const SOCKADDR_INET& destination) {
  sim::Session call = sim::BeginCall("GetBestInterfaceEx", sim::IpText(destination));
  if (call.error()) return {0, call.error()};
  if (!sim::KnownFamily(destination.si_family)) return {0, ERROR_INVALID_PARAMETER};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {0, err};
  auto best = sim::BestRoute(net, destination, nullptr, nullptr);
  if (!best) return {0, ERROR_NETWORK_UNREACHABLE};
  return {sim::RouteRow(net, net.routes[*best]).InterfaceIndex, 0};
}

WinResult<BEST_ROUTE2> GetBestRoute2(const NET_LUID* interface_luid, NET_IFINDEX interface_index,
                                     const SOCKADDR_INET* source_address,
                                     const SOCKADDR_INET& destination_address,
                                     ULONG address_sort_options) {
  (void)address_sort_options;  // one candidate per destination: nothing to sort
  sim::Session call = sim::BeginCall("GetBestRoute2", sim::IpText(destination_address));
  if (call.error()) return {{}, call.error()};
  if (!sim::KnownFamily(destination_address.si_family) ||
      (source_address != nullptr && !sim::IsUnspecified(*source_address) &&
       source_address->si_family != destination_address.si_family)) {
    return {{}, ERROR_INVALID_PARAMETER};
  }
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {{}, err};
  std::optional<NET_LUID> only_on;
  // A nonzero LUID wins and the index is then not looked at, even if the LUID is unknown and the
  // index would match. Zero in both leaves the choice open to every interface.
  if (interface_luid != nullptr && interface_luid->Value != 0) {
    if (sim::FindAdapterByLuid(net, *interface_luid) == nullptr) return {{}, ERROR_NOT_FOUND};
    only_on = *interface_luid;
  } else if (interface_index != 0) {
    const sim::AdapterState* a = sim::FindAdapterByIndex(net, interface_index);
    if (a == nullptr) return {{}, ERROR_NOT_FOUND};
    only_on = a->luid();
  }
  auto best =
      sim::BestRoute(net, destination_address, only_on ? &*only_on : nullptr, source_address);
  if (!best) return {{}, ERROR_NETWORK_UNREACHABLE};
  const sim::RouteState& route = net.routes[*best];
  BEST_ROUTE2 out;
  out.BestRoute = sim::RouteRow(net, route);
  const sim::AdapterState* a = sim::FindAdapterByLuid(net, route.luid);
  const SOCKADDR_INET& toward =
      sim::IsUnspecified(route.next_hop) ? destination_address : route.next_hop;
  // A source the caller gave is handed back unchanged.
  out.BestSourceAddress = source_address != nullptr && !sim::IsUnspecified(*source_address)
                              ? *source_address
                              : sim::PreferredSource(*a, toward, net.dad_delay_ms);
  return {out, 0};
}

}  // namespace vx::win
