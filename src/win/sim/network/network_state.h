// The simulated machine's network: one model that adapters, interface rows,
// unicast addresses and routes all read and change, whichever family of
// calls (or the proxy engine's TUN, or a test's builder) touches it. Kept in
// <machine>/network.json and its journal of changes since (state_journal.h);
// a call loads it under the machine session and a call that changes it
// stores it back before the session ends. Equality is of every field, as
// the journal compares states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/iphlpapi.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

// How long duplicate address detection keeps a new address Tentative.
inline constexpr int kDefaultDadDelayMs = 300;
// The metric Windows gives the routes an address brings with it.
inline constexpr ULONG kAddressRouteMetric = 256;

// One interface row's settings for one family.
struct IpInterfaceSettings {
  bool bound = true;  // the family is bound to the adapter
  BOOLEAN forwarding = 0;
  BOOLEAN advertising = 0;
  BOOLEAN weak_host_send = 0;
  BOOLEAN weak_host_receive = 0;
  BOOLEAN automatic_metric = 1;
  ULONG metric = 0;  // the manual metric, in force without automatic_metric
  BOOLEAN advertise_default_route = 0;
  BOOLEAN disable_default_routes = 0;
  ULONG dad_transmits = 1;
  ULONG nl_mtu = 1500;

  friend bool operator==(const IpInterfaceSettings&, const IpInterfaceSettings&) = default;
};

struct UnicastAddress {
  SOCKADDR_INET address;
  std::uint8_t prefix_length = 0;
  NL_PREFIX_ORIGIN prefix_origin = IpPrefixOriginManual;
  NL_SUFFIX_ORIGIN suffix_origin = IpSuffixOriginManual;
  ULONG valid_lifetime = NL_INFINITE_LIFETIME;
  ULONG preferred_lifetime = NL_INFINITE_LIFETIME;
  NL_DAD_STATE dad_state = IpDadStatePreferred;
  // When duplicate address detection started (steady clock, ms): a
  // Tentative address is Preferred once the machine's DAD delay has passed
  // since. 0: no detection runs, and a Tentative address stays so.
  std::int64_t dad_started_ms = 0;
  // When the address was made (steady clock, ms); 0 for one the machine
  // has had from its start. Connection profiles appear a delay after it.
  std::int64_t created_ms = 0;
  BOOLEAN skip_as_source = 0;

  friend bool operator==(const UnicastAddress&, const UnicastAddress&) = default;
};

struct AdapterState {
  NET_IFINDEX index = 0;
  ULONG luid_index = 0;  // the LUID is (if_type, luid_index)
  GUID guid;
  std::string friendly_name;
  std::string description;
  std::string dns_suffix;
  std::vector<std::uint8_t> physical_address;
  ULONG if_type = IF_TYPE_ETHERNET_CSMACD;
  IF_OPER_STATUS oper_status = IfOperStatusUp;
  ULONG admin_status = 1;
  NET_IF_MEDIA_CONNECT_STATE media_connect_state = MediaConnectStateConnected;
  NDIS_PHYSICAL_MEDIUM physical_medium = NdisPhysicalMedium802_3;
  ULONG64 link_speed = 1'000'000'000;
  ULONG mtu = 1500;
  bool hardware = true;
  // Listed only with GAA_FLAG_INCLUDE_ALL_INTERFACES.
  bool hidden = false;
  ULONG compartment_id = 1;
  IpInterfaceSettings ipv4;
  IpInterfaceSettings ipv6;
  std::vector<UnicastAddress> unicast;  // in the order Windows lists them
  // The gateways Windows lists are the next hops of the adapter's default
  // routes: they live in the route table alone.
  std::vector<SOCKADDR_INET> dns_servers;

  NET_LUID luid() const;

  friend bool operator==(const AdapterState&, const AdapterState&) = default;
};

struct RouteState {
  NET_LUID luid;
  IP_ADDRESS_PREFIX destination;
  SOCKADDR_INET next_hop;
  ULONG metric = 0;
  NL_ROUTE_PROTOCOL protocol = MIB_IPPROTO_NETMGMT;
  NL_ROUTE_ORIGIN origin = NlroManual;
  std::uint8_t site_prefix_length = 0;
  ULONG valid_lifetime = NL_INFINITE_LIFETIME;
  ULONG preferred_lifetime = NL_INFINITE_LIFETIME;
  BOOLEAN loopback = 0;
  BOOLEAN autoconfigure_address = 0;
  BOOLEAN publish = 0;
  BOOLEAN immortal = 0;
  std::int64_t created_ms = 0;  // steady clock, for Age
  // Set on the subnet and host routes an address brought: they go with it.
  std::optional<SOCKADDR_INET> owner;

  friend bool operator==(const RouteState&, const RouteState&) = default;
};

// An adapter that joins the list once `after_calls` more adapter-list
// calls have been made: the list then grows between two calls. Its routes
// (default routes through its gateways) join with it.
struct PendingAdapter {
  int after_calls = 1;
  AdapterState adapter;
  std::vector<RouteState> routes;

  friend bool operator==(const PendingAdapter&, const PendingAdapter&) = default;
};

struct NetworkState {
  int dad_delay_ms = kDefaultDadDelayMs;
  std::vector<AdapterState> adapters;  // in the order Windows lists them
  std::vector<PendingAdapter> pending;
  std::vector<RouteState> routes;  // in table order

  friend bool operator==(const NetworkState&, const NetworkState&) = default;
};

// A machine with no network adapter: the loopback pseudo-interface alone.
NetworkState DefaultNetwork();

// Its files in the machine folder.
inline constexpr std::string_view kNetworkFile = "network.json";
inline constexpr std::string_view kNetworkJournal = "network.journal";
// "" or what went wrong. An absent file is the default network.
std::string LoadNetwork(const Machine& m, NetworkState* state);
std::string StoreNetwork(const Machine& m, const NetworkState& state);
// The same for a facade call: what went wrong goes to standard error and
// the call fails with ERROR_GEN_FAILURE.
DWORD ReadNetwork(const Machine& m, NetworkState* state);
DWORD WriteNetwork(const Machine& m, const NetworkState& state);
// The state as its file writes it, for a person to read.
std::string NetworkStateDocument(const NetworkState& state);

// "a4-6b-b6-11-22-33" (':' separators too); "" is no address.
std::optional<std::vector<std::uint8_t>> ParsePhysicalAddress(std::string_view text);
std::string PhysicalAddressText(const std::vector<std::uint8_t>& bytes);

NET_LUID MakeLuid(ULONG if_type, ULONG luid_index);
std::int64_t SteadyMillis();

// Lookups; the first adapter wins when several share an index.
AdapterState* FindAdapterByLuid(NetworkState& state, const NET_LUID& luid);
const AdapterState* FindAdapterByLuid(const NetworkState& state, const NET_LUID& luid);
AdapterState* FindAdapterByIndex(NetworkState& state, NET_IFINDEX index);
// By LUID when it is not 0, else by index, as the row calls name one.
AdapterState* FindInterface(NetworkState& state, const NET_LUID& luid, NET_IFINDEX index);
IpInterfaceSettings* FamilySettings(AdapterState& adapter, ADDRESS_FAMILY family);
const IpInterfaceSettings* FamilySettings(const AdapterState& adapter, ADDRESS_FAMILY family);
bool FamilyBound(const AdapterState& adapter, ADDRESS_FAMILY family);
// The metric in force for the family: the manual one, or what Windows
// computes from the link speed.
ULONG InterfaceMetric(const AdapterState& adapter, ADDRESS_FAMILY family);
ULONG AutomaticMetric(ULONG64 link_speed);
NL_DAD_STATE DadStateNow(const UnicastAddress& address, int dad_delay_ms);
// Keeps the outcome of every detection that has finished, so that a later
// change of the delay cannot take an address back to Tentative.
void SettleDad(NetworkState& state);

// A fresh index, LUID index and GUID for an adapter of `if_type`, also past
// those of adapters still pending.
NET_IFINDEX NextInterfaceIndex(const NetworkState& state);
ULONG NextLuidIndex(const NetworkState& state, ULONG if_type);

// Places the adapter in the list (before the loopback pseudo-interface, as
// Windows lists it last) with the routes of its addresses and `routes`.
void AddAdapter(NetworkState& state, AdapterState adapter, std::vector<RouteState> routes = {});
// With its addresses and every route on it.
void RemoveAdapter(NetworkState& state, const NET_LUID& luid);
// Counts one adapter-list call: pending adapters whose turn it is join.
// True when the state changed.
bool CountAdapterListCall(NetworkState& state);

// ERROR_OBJECT_ALREADY_EXISTS when the adapter has the address already.
DWORD AddUnicastAddress(NetworkState& state, const NET_LUID& luid, UnicastAddress address);
// ERROR_NOT_FOUND when the adapter lacks it.
DWORD RemoveUnicastAddress(NetworkState& state, const NET_LUID& luid, const SOCKADDR_INET& address);

// The next hops of the adapter's default routes of `family` (AF_UNSPEC:
// both), in table order, each once: what the adapter list calls its
// gateways.
std::vector<SOCKADDR_INET> DefaultGateways(const NetworkState& state, const AdapterState& adapter,
                                           ADDRESS_FAMILY family);

// Where two route tables stop agreeing: they begin with the same `head`
// routes and end with the same `tail` ones (never overlapping), and differ
// only in the run between.
struct ChangedRoutes {
  std::size_t head = 0;
  std::size_t tail = 0;
};
ChangedRoutes ChangedRouteRun(const std::vector<RouteState>& a, const std::vector<RouteState>& b);

// A route's name: interface, destination prefix and next hop (unique in a
// table).
bool SameRouteName(const RouteState& r, const NET_LUID& luid, const IP_ADDRESS_PREFIX& destination,
                   const SOCKADDR_INET& next_hop);
// A route by its name.
RouteState* FindRoute(NetworkState& state, const NET_LUID& luid,
                      const IP_ADDRESS_PREFIX& destination, const SOCKADDR_INET& next_hop);

// The route Windows picks for `destination`, as an index into
// state.routes: longest prefix on an up interface with the family bound,
// then the lowest route plus interface metric, then table order. `only_on`
// limits it to one interface, `source` to interfaces holding that address.
std::optional<std::size_t> BestRoute(const NetworkState& state, const SOCKADDR_INET& destination,
                                     const NET_LUID* only_on, const SOCKADDR_INET* source);

}  // namespace vx::win::sim
