// The route table: rows named by interface, destination prefix and next hop.
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/session.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"

namespace vx::win {

// Gives a caller the starting row for CreateIpForwardEntry2; interface, prefix and next hop are
// still to be filled in.
void InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row) {
  if (row == nullptr) return;
  *row = MIB_IPFORWARD_ROW2{};
  // Zeroing alone would leave both lifetimes at 0, not unlimited.
  row->ValidLifetime = NL_INFINITE_LIFETIME;
  row->PreferredLifetime = NL_INFINITE_LIFETIME;
  row->Loopback = 1;
  row->AutoconfigureAddress = 1;
  row->Immortal = 1;
}

// The next hop must be of the prefix's family even for an on-link route, which has the unspecified
// address of that family there. Nothing is stored unless the final write succeeds.
DWORD CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2& row) {
  sim::Session call =
      sim::BeginCall("CreateIpForwardEntry2", sim::PrefixText(row.DestinationPrefix));
  if (call.error()) return call.error();
  ADDRESS_FAMILY family = row.DestinationPrefix.Prefix.si_family;
  if (!sim::KnownFamily(family) || row.NextHop.si_family != family ||
      !sim::IsCanonicalPrefix(row.DestinationPrefix)) {
    return ERROR_INVALID_PARAMETER;
  }
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  const sim::AdapterState* a = sim::FindInterface(net, row.InterfaceLuid, row.InterfaceIndex);
  if (a == nullptr || !sim::FamilyBound(*a, family)) return ERROR_NOT_FOUND;
  // The interface is kept by LUID, whichever way the caller named it. Addresses are rebuilt from
  // family and address bytes, and flags are brought to 0 or 1, because later comparisons of routes
  // are by exact value.
  sim::RouteState route{
      .luid = a->luid(),
      .destination = {.Prefix =
                          sim::MakeAddress(family, sim::AddressBytes(row.DestinationPrefix.Prefix)),
                      .PrefixLength = row.DestinationPrefix.PrefixLength},
      .next_hop = sim::MakeAddress(family, sim::AddressBytes(row.NextHop)),
      .metric = row.Metric,
      .protocol = row.Protocol,
      .origin = row.Origin,
      .site_prefix_length = row.SitePrefixLength,
      .valid_lifetime = row.ValidLifetime,
      .preferred_lifetime = row.PreferredLifetime,
      .loopback = row.Loopback != 0 ? BOOLEAN{1} : BOOLEAN{0},
      .autoconfigure_address = row.AutoconfigureAddress != 0 ? BOOLEAN{1} : BOOLEAN{0},
      .publish = row.Publish != 0 ? BOOLEAN{1} : BOOLEAN{0},
      .immortal = row.Immortal != 0 ? BOOLEAN{1} : BOOLEAN{0},
      .created_ms = sim::SteadyMillis(),
  };
  // Only the name counts: the same interface, prefix and next hop with another metric is still a
  // duplicate, while another next hop makes a second route.
  if (sim::FindRoute(net, route.luid, route.destination, route.next_hop) != nullptr) {
    return ERROR_OBJECT_ALREADY_EXISTS;
  }
  net.routes.push_back(std::move(route));
  return sim::WriteNetwork(call.machine(), net);
}

DWORD DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2& row) {
  sim::Session call =
      sim::BeginCall("DeleteIpForwardEntry2", sim::PrefixText(row.DestinationPrefix));
  if (call.error()) return call.error();
  if (!sim::KnownFamily(row.DestinationPrefix.Prefix.si_family)) return ERROR_INVALID_PARAMETER;
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  const sim::AdapterState* a = sim::FindInterface(net, row.InterfaceLuid, row.InterfaceIndex);
  if (a == nullptr) return ERROR_NOT_FOUND;
  // Found by name alone; metric, protocol and the other parameters of the caller's row play no
  // part.
  const sim::RouteState* route = sim::FindRoute(net, a->luid(), row.DestinationPrefix, row.NextHop);
  if (route == nullptr) return ERROR_NOT_FOUND;
  // FindRoute points into net.routes, so the distance from its first element is the position: 2
  // for the third route. The pointer is of no use after the erase.
  net.routes.erase(net.routes.begin() + (route - net.routes.data()));
  return sim::WriteNetwork(call.machine(), net);
}

DWORD GetIpForwardEntry2(MIB_IPFORWARD_ROW2* row) {
  // Ahead of BeginCall, unlike the other checks, because the text for that call is already read
  // from the row.
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  sim::Session call = sim::BeginCall("GetIpForwardEntry2", sim::PrefixText(row->DestinationPrefix));
  if (call.error()) return call.error();
  if (!sim::KnownFamily(row->DestinationPrefix.Prefix.si_family)) return ERROR_INVALID_PARAMETER;
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  const sim::AdapterState* a = sim::FindInterface(net, row->InterfaceLuid, row->InterfaceIndex);
  // An unknown interface has an error code of its own here, apart from the ERROR_NOT_FOUND of an
  // unknown route.
  if (a == nullptr) return ERROR_FILE_NOT_FOUND;
  const sim::RouteState* route =
      sim::FindRoute(net, a->luid(), row->DestinationPrefix, row->NextHop);
  if (route == nullptr) return ERROR_NOT_FOUND;
  *row = sim::RouteRow(net, *route);
  return 0;
}

// Rows keep the order of the stored routes. When none matches the family, the result is an empty
// table and success, not an error.
WinResult<std::unique_ptr<MIB_IPFORWARD_TABLE2>> GetIpForwardTable2(ADDRESS_FAMILY family) {
  sim::Session call = sim::BeginCall("GetIpForwardTable2", sim::FamilyName(family));
  if (call.error()) return {nullptr, call.error()};
  if (family != AF_UNSPEC && !sim::KnownFamily(family)) return {nullptr, ERROR_INVALID_PARAMETER};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {nullptr, err};
  auto table = std::make_unique<MIB_IPFORWARD_TABLE2>();
  for (const sim::RouteState& r : net.routes) {
    if (family == AF_UNSPEC || r.destination.Prefix.si_family == family) {
      table->Table.push_back(sim::RouteRow(net, r));
    }
  }
  return {std::move(table), 0};
}

}  // namespace vx::win
