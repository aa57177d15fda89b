/*
 * Turns the stored network model into the rows that IP Helper calls return, and picks source
 * addresses for outgoing packets. The row builders combine stored fields with fixed values and
 * with values worked out at the time of the call, such as the metric, a route's age and an
 * address's DAD state. They only read the state they are given, so a row is a snapshot that later
 * changes do not reach.
 */
#include "win/sim/network/network_rows.h"

#include <algorithm>

#include "win/sim/network/ip_address.h"

namespace vx::win::sim {

SOCKET_ADDRESS SocketAddress(const SOCKADDR_INET& address) {
  return {
      .Sockaddr = address,
      .iSockaddrLength = address.si_family == AF_INET ? SOCKADDR_IN_LENGTH : SOCKADDR_IN6_LENGTH};
}

MIB_IPINTERFACE_ROW InterfaceRow(const AdapterState& adapter, ADDRESS_FAMILY family) {
  // The result is dereferenced unchecked, so `family` must be AF_INET or AF_INET6; KnownFamily
  // tells a caller beforehand.
  const IpInterfaceSettings& s = *FamilySettings(adapter, family);
  bool v4 = family == AF_INET;
  MIB_IPINTERFACE_ROW row;
  row.Family = family;
  row.InterfaceLuid = adapter.luid();
  row.InterfaceIndex = adapter.index;
  row.MaxReassemblySize = v4 ? 0xFFFF : 0x10000;
  row.InterfaceIdentifier = adapter.luid().Value;
  row.MinRouterAdvertisementInterval = 200;
  row.MaxRouterAdvertisementInterval = 600;
  row.AdvertisingEnabled = s.advertising;
  row.ForwardingEnabled = s.forwarding;
  row.WeakHostSend = s.weak_host_send;
  row.WeakHostReceive = s.weak_host_receive;
  row.UseAutomaticMetric = s.automatic_metric;
  row.UseNeighborUnreachabilityDetection = 1;
  row.AdvertiseDefaultRoute = s.advertise_default_route;
  row.RouterDiscoveryBehavior = v4 ? 2 : 1;
  row.DadTransmits = s.dad_transmits;
  row.BaseReachableTime = 30000;
  row.RetransmitTime = 1000;
  row.PathMtuDiscoveryTimeout = 600000;
  row.LinkLocalAddressBehavior = v4 ? 1 : 2;
  row.LinkLocalAddressTimeout = v4 ? 0xFFFFFFFF : 0;
  std::fill(row.ZoneIndices.begin(), row.ZoneIndices.end(), adapter.index);
  // Windows hands IPv4 rows out with 64 here and refuses them back unless
  // the caller clears it.
  row.SitePrefixLength = v4 ? 64 : 48;
  row.Metric = InterfaceMetric(adapter, family);
  row.NlMtu = s.nl_mtu;
  row.Connected = adapter.oper_status == IfOperStatusUp &&
                  adapter.media_connect_state == MediaConnectStateConnected;
  row.SupportsWakeUpPatterns = adapter.hardware ? 1 : 0;
  row.SupportsNeighborDiscovery = adapter.if_type != IF_TYPE_SOFTWARE_LOOPBACK ? 1 : 0;
  row.SupportsRouterDiscovery = row.SupportsNeighborDiscovery;
  row.ReachableTime = 30000;
  row.DisableDefaultRoutes = s.disable_default_routes;
  return row;
}

MIB_IPFORWARD_ROW2 RouteRow(const NetworkState& state, const RouteState& route) {
  MIB_IPFORWARD_ROW2 row;
  row.InterfaceLuid = route.luid;
  // A route whose adapter is not in the state keeps the row's default index; its LUID still names
  // the interface.
  if (const AdapterState* a = FindAdapterByLuid(state, route.luid)) row.InterfaceIndex = a->index;
  row.DestinationPrefix = route.destination;
  row.NextHop = route.next_hop;
  row.SitePrefixLength = route.site_prefix_length;
  row.ValidLifetime = route.valid_lifetime;
  row.PreferredLifetime = route.preferred_lifetime;
  row.Metric = route.metric;
  row.Protocol = route.protocol;
  row.Loopback = route.loopback;
  row.AutoconfigureAddress = route.autoconfigure_address;
  row.Publish = route.publish;
  row.Immortal = route.immortal;
  // A zero creation time means none is known and gives age 0. Otherwise milliseconds become whole
  // seconds, so 12,500 ms reads as 12, and a negative difference is raised to 0 before the
  // unsigned cast.
  std::int64_t age_ms = route.created_ms == 0 ? 0 : SteadyMillis() - route.created_ms;
  row.Age = static_cast<ULONG>(std::max<std::int64_t>(0, age_ms / 1000));
  row.Origin = route.origin;
  return row;
}

std::string FamilyName(ADDRESS_FAMILY family) {
  switch (family) {
    case AF_UNSPEC:
      return "AF_UNSPEC";
    case AF_INET:
      return "AF_INET";
    case AF_INET6:
      return "AF_INET6";
  }
  return std::to_string(family);
}

bool KnownFamily(ADDRESS_FAMILY family) { return family == AF_INET || family == AF_INET6; }

SOCKADDR_INET PreferredSource(const AdapterState& adapter, const SOCKADDR_INET& toward,
                              int dad_delay_ms) {
  const UnicastAddress* best = nullptr;
  for (const UnicastAddress& u : adapter.unicast) {
    if (u.address.si_family != toward.si_family || u.skip_as_source) continue;
    NL_DAD_STATE state = DadStateNow(u, dad_delay_ms);
    // Tentative addresses are passed over until their DAD delay has run out; deprecated ones still
    // count as usable.
    if (state != IpDadStatePreferred && state != IpDadStateDeprecated) continue;
    if (PrefixContains(MaskedPrefix(u.address, u.prefix_length), toward)) return u.address;
    if (best == nullptr) best = &u;
  }
  return best != nullptr ? best->address : Unspecified(toward.si_family);
}

}  // namespace vx::win::sim
