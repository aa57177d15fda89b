/*
 * Builds and edits the simulated machine's network from plain text specs. Each edit opens a
 * session, loads network and registry into memory, applies a callback and stores the result, so a
 * callback that returns an error leaves the files as they were. Adapters are assembled in full
 * before they join the state, either at once or in the pending list that waits for later
 * adapter-list calls. Edits of an existing adapter first find it by index. Text that fails to
 * parse is reported on standard error, and the caller turns it into an error code.
 */
#include "win/sim/network/network_testing.h"

#include <algorithm>
#include <cstdio>

#include "win/errors.h"
#include "win/registry.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_class_entry.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"

namespace vx::win::sim {
namespace {

void Complain(const std::string& what) { std::fprintf(stderr, "vx sim: %s\n", what.c_str()); }

std::optional<SOCKADDR_INET> Address(const std::string& text) {
  auto a = ParseIp(text);
  if (!a) Complain("not an IP address: " + text);
  return a;
}

std::optional<std::vector<std::uint8_t>> Mac(const std::string& text) {
  auto mac = ParsePhysicalAddress(text);
  if (!mac) Complain("not a physical address: " + text);
  return mac;
}

// Leaves dad_started_ms at 0, so an address built here as Tentative has no detection running.
// created_ms is 0 unless made_now is set, which makes the address count as one the machine had
// from its start.
UnicastAddress UnicastOf(const AddressSpec& traits, const SOCKADDR_INET& address) {
  return {.address = address,
          .prefix_length = traits.prefix_length,
          .prefix_origin = traits.prefix_origin,
          .suffix_origin = traits.suffix_origin,
          .valid_lifetime = traits.valid_lifetime,
          .preferred_lifetime = traits.preferred_lifetime,
          .dad_state = traits.dad_state,
          .created_ms = traits.made_now ? SteadyMillis() : 0};
}

// A default route through `gateway`, as DHCP leaves one.
RouteState DefaultRouteVia(const AdapterState& a, const SOCKADDR_INET& gateway) {
  // The LUID is computed from if_type and luid_index, so both must be set on `a` before this runs.
  // The route carries no owner: it belongs to the adapter and not to one of its addresses. With
  // metric 0, the interface metric alone ranks it against other default routes.
  return {.luid = a.luid(),
          .destination = {.Prefix = Unspecified(gateway.si_family), .PrefixLength = 0},
          .next_hop = gateway,
          .metric = 0,
          .protocol = MIB_IPPROTO_NETMGMT,
          .origin = NlroDHCP};
}

// The adapter with the default routes through its gateways.
std::optional<PendingAdapter> MakeAdapter(const NetworkState& net, const AdapterSpec& traits) {
  // `net` is only read here, to pick unused numbers. A spec that fails to parse halfway therefore
  // leaves nothing behind.
  PendingAdapter made;
  AdapterState& a = made.adapter;
  // An index given in the spec is taken as it is, even when another adapter has it; lookups by
  // index then find the first of them.
  a.index = traits.index != 0 ? traits.index : NextInterfaceIndex(net);
  a.if_type = traits.if_type;
  a.luid_index = NextLuidIndex(net, traits.if_type);
  if (traits.guid.empty()) {
    a.guid = NewGuid();
  } else if (auto g = ParseGuid(traits.guid)) {
    a.guid = *g;
  } else {
    Complain("not a GUID: " + traits.guid);
    return std::nullopt;
  }
  a.friendly_name = traits.friendly_name;
  a.description = traits.description;
  auto mac = Mac(traits.physical_address);
  if (!mac) return std::nullopt;
  a.physical_address = *mac;
  a.oper_status = traits.oper_status;
  // Any status other than up, not just down, counts as disconnected media.
  a.media_connect_state = traits.oper_status == IfOperStatusUp ? MediaConnectStateConnected
                                                               : MediaConnectStateDisconnected;
  a.physical_medium = traits.physical_medium;
  // An unspecified medium is derived from the interface type for Wi-Fi and Ethernet; for other
  // types it stays unspecified.
  if (a.physical_medium == NdisPhysicalMediumUnspecified) {
    if (traits.if_type == IF_TYPE_IEEE80211) a.physical_medium = NdisPhysicalMediumNative802_11;
    if (traits.if_type == IF_TYPE_ETHERNET_CSMACD) a.physical_medium = NdisPhysicalMedium802_3;
  }
  a.link_speed = traits.link_speed;
  a.hardware = traits.hardware;
  a.hidden = traits.hidden;
  a.ipv4.bound = traits.ipv4;
  a.ipv4.forwarding = traits.ipv4_forwarding;
  a.ipv4.automatic_metric = traits.ipv4_automatic_metric ? 1 : 0;
  a.ipv4.metric = traits.ipv4_metric;
  a.ipv4.dad_transmits = 3;
  a.ipv6.bound = traits.ipv6;
  for (const AddressSpec& as : traits.addresses) {
    auto address = Address(as.address);
    if (!address) return std::nullopt;
    a.unicast.push_back(UnicastOf(as, *address));
  }
  // Gateways are kept only as default routes beside the adapter, which has no gateway field of its
  // own.
  for (const std::string& g : traits.gateways) {
    auto address = Address(g);
    if (!address) return std::nullopt;
    made.routes.push_back(DefaultRouteVia(a, *address));
  }
  for (const std::string& d : traits.dns_servers) {
    auto address = Address(d);
    if (!address) return std::nullopt;
    a.dns_servers.push_back(*address);
  }
  return made;
}

AdapterIdentity Identity(const AdapterState& a) {
  return {.index = a.index,
          .luid = a.luid(),
          .guid = GuidText(a.guid),
          .adapter_name = BracedGuidText(a.guid)};
}

// Loads network and registry, applies `change`, stores what it changed.
template <class F>
DWORD Change(F change) {
  // The session spans both the load and the store, so the change applies to the state that was
  // read under it.
  Session s = OpenSession();
  if (s.error()) return s.error();
  NetworkState net;
  RegistryState registry;
  if (DWORD err = ReadNetwork(s.machine(), &net)) return err;
  // The registry is loaded for every change, so a registry that cannot be read fails even an edit
  // that touches the network alone.
  if (DWORD err = ReadRegistry(s.machine(), &registry)) return err;
  bool registry_changed = false;
  if (DWORD err = change(net, registry, registry_changed)) return err;
  // The network is stored first, and the registry only when the callback set its flag.
  if (DWORD err = WriteNetwork(s.machine(), net)) return err;
  return registry_changed ? WriteRegistry(s.machine(), registry) : 0;
}

AdapterIdentity Add(const AdapterSpec& traits, int after_calls) {
  AdapterIdentity made;
  DWORD err = Change([&](NetworkState& net, RegistryState& registry, bool& registry_changed) {
    auto adapter = MakeAdapter(net, traits);
    if (!adapter) return ERROR_INVALID_PARAMETER;
    // Taken before the adapter is moved into `net` below, after which its fields can no longer be
    // relied on.
    made = Identity(adapter->adapter);
    // The class entry is written at once even for a pending adapter, so the registry has it before
    // the adapter list does.
    if (traits.class_entry) {
      AddNetClassEntry(registry,
                       {.description = traits.description,
                        .component_id = traits.component_id,
                        .provider_name = traits.provider_name,
                        .driver_version = traits.driver_version,
                        .driver_date = traits.driver_date,
                        .service = traits.service,
                        .pnp_instance_id = traits.pnp_instance_id,
                        .characteristics = traits.characteristics.value_or(
                            traits.hardware ? kNcfPhysical : kNcfVirtual)},
                       adapter->adapter);
      registry_changed = true;
    }
    if (after_calls > 0) {
      adapter->after_calls = after_calls;
      net.pending.push_back(std::move(*adapter));
    } else {
      AddAdapter(net, std::move(adapter->adapter), std::move(adapter->routes));
    }
    // The lambda's return type is deduced, so every return must have the same type: a bare 0 would
    // be an int and would not compile beside the error code above.
    return DWORD{0};
  });
  if (err != 0) {
    Complain("cannot add adapter " + traits.friendly_name + ": error " + std::to_string(err));
    // `made` may already be filled in when storing fails, so an empty identity is returned in its
    // place.
    return {};
  }
  return made;
}

template <class F>
DWORD ChangeAdapter(NET_IFINDEX index, F change) {
  return Change([&](NetworkState& net, RegistryState& registry, bool& registry_changed) {
    // The pointer refers to an element of net.adapters and holds only until a callback adds or
    // removes an adapter.
    AdapterState* a = FindAdapterByIndex(net, index);
    if (a == nullptr) return ERROR_NOT_FOUND;
    return change(net, *a, registry, registry_changed);
  });
}

}  // namespace

AdapterSpec WifiAdapterSpec() {
  return {.friendly_name = "Wi-Fi",
          .description = "Intel(R) Wi-Fi 6 AX201 160MHz",
          .if_type = IF_TYPE_IEEE80211,
          .physical_address = "a4-6b-b6-11-22-33",
          .link_speed = 144'400'000,
          .component_id = "pci\\ven_8086&dev_a0f0&subsys_00748086",
          .provider_name = "Intel",
          .driver_version = "23.30.0.6",
          .driver_date = "6-21-2023",
          .service = "Netwtw10",
          .pnp_instance_id = "PCI\\VEN_8086&DEV_A0F0&SUBSYS_00748086&REV_20\\3&11583659&0&A3"};
}

AdapterIdentity AddAdapter(const AdapterSpec& traits) { return Add(traits, 0); }

AdapterIdentity AddAdapterAfterCalls(const AdapterSpec& traits, int adapter_list_calls) {
  // Add takes 0 as "join now", so 0 and negative counts are raised to 1 and the adapter is always
  // pending first.
  return Add(traits, std::max(1, adapter_list_calls));
}

DWORD RemoveAdapter(NET_IFINDEX index) {
  return ChangeAdapter(index, [](NetworkState& net, AdapterState& a, RegistryState& registry,
                                 bool& registry_changed) {
    // The GUID is read before the adapter is removed below, because `a` refers into `net` and is
    // not valid afterwards.
    RemoveNetClassEntry(registry, a.guid);
    registry_changed = true;
    sim::RemoveAdapter(net, a.luid());
    return DWORD{0};
  });
}

DWORD SetAdapterOperStatus(NET_IFINDEX index, IF_OPER_STATUS status) {
  return ChangeAdapter(index, [&](NetworkState&, AdapterState& a, RegistryState&, bool&) {
    // Addresses and routes stay in the tables while the adapter is down; BestRoute passes over
    // interfaces that are not up.
    a.oper_status = status;
    a.media_connect_state =
        status == IfOperStatusUp ? MediaConnectStateConnected : MediaConnectStateDisconnected;
    return DWORD{0};
  });
}

DWORD SetAdapterIndex(NET_IFINDEX index, NET_IFINDEX new_index) {
  return ChangeAdapter(index, [&](NetworkState&, AdapterState& a, RegistryState&, bool&) {
    // Routes name their adapter by LUID, which does not depend on the index, so they stay
    // attached. The new index may equal another adapter's.
    a.index = new_index;
    return DWORD{0};
  });
}

DWORD AddAddress(NET_IFINDEX index, const AddressSpec& traits) {
  return ChangeAdapter(index, [&](NetworkState& net, AdapterState& a, RegistryState&, bool&) {
    auto address = Address(traits.address);
    if (!address) return ERROR_INVALID_PARAMETER;
    return AddUnicastAddress(net, a.luid(), UnicastOf(traits, *address));
  });
}

namespace {

// The route `traits` names on its adapter, added to `net`.
DWORD PutRoute(NetworkState& net, const RouteSpec& traits) {
  AdapterState* a = FindAdapterByIndex(net, traits.index);
  if (a == nullptr) return ERROR_NOT_FOUND;
  auto destination = ParsePrefix(traits.destination);
  if (!destination || !IsCanonicalPrefix(*destination)) {
    Complain("not a route destination: " + traits.destination);
    return ERROR_INVALID_PARAMETER;
  }
  ADDRESS_FAMILY family = destination->Prefix.si_family;
  // An empty next hop in the spec stays the unspecified address, which marks the destination as
  // on-link.
  SOCKADDR_INET next_hop = Unspecified(family);
  if (!traits.next_hop.empty()) {
    auto hop = Address(traits.next_hop);
    if (!hop || hop->si_family != family) return ERROR_INVALID_PARAMETER;
    next_hop = *hop;
  }
  // The metric is no part of a route's name, so the same destination and next hop with another
  // metric is still a duplicate.
  if (FindRoute(net, a->luid(), *destination, next_hop) != nullptr) {
    return ERROR_OBJECT_ALREADY_EXISTS;
  }
  net.routes.push_back({.luid = a->luid(),
                        .destination = *destination,
                        .next_hop = next_hop,
                        .metric = traits.metric,
                        .protocol = traits.protocol,
                        .created_ms = SteadyMillis()});
  return 0;
}

}  // namespace

DWORD AddRoute(const RouteSpec& traits) { return AddRoutes({traits}); }

DWORD AddRoutes(const std::vector<RouteSpec>& routes) {
  // All routes go in under one change: if the third of three fails, the first two are not stored
  // either. Each route is checked against those before it, so a repeat within the list is refused.
  return Change([&](NetworkState& net, RegistryState&, bool&) {
    for (const RouteSpec& r : routes) {
      if (DWORD err = PutRoute(net, r)) return err;
    }
    return DWORD{0};
  });
}

void SetDadDelay(std::chrono::milliseconds delay) {
  DWORD err = Change([&](NetworkState& net, RegistryState&, bool&) {
    // Must come before the new delay is set. An address whose detection began 400 ms ago is
    // Preferred under a delay of 300; raising the delay to 1000 without settling would turn it
    // back to Tentative.
    SettleDad(net);
    net.dad_delay_ms = static_cast<int>(delay.count());
    return DWORD{0};
  });
  if (err != 0) Complain("cannot set the DAD delay: error " + std::to_string(err));
}

Laptop MakeLaptop() {
  AdapterSpec wifi = WifiAdapterSpec();
  wifi.index = 12;
  wifi.addresses = {{.address = "192.168.1.23",
                     .prefix_length = 24,
                     .prefix_origin = IpPrefixOriginDhcp,
                     .suffix_origin = IpSuffixOriginDhcp,
                     .valid_lifetime = 86400,
                     .preferred_lifetime = 86400},
                    {.address = "fe80::5c1d:2a3b:4c5d:6e7f",
                     .prefix_length = 64,
                     .prefix_origin = IpPrefixOriginWellKnown,
                     .suffix_origin = IpSuffixOriginLinkLayerAddress}};
  wifi.gateways = {"192.168.1.1"};
  wifi.dns_servers = {"192.168.1.1"};
  AdapterSpec ethernet;
  ethernet.index = 7;
  ethernet.addresses = {{.address = "10.0.0.5", .prefix_length = 24}};
  // Braced initialisers run in order, so Wi-Fi is added and stored before Ethernet, each in a
  // change of its own. A failed one is left as an empty identity.
  return {.wifi = AddAdapter(wifi), .ethernet = AddAdapter(ethernet)};
}

std::string NetworkStateText() {
  Session s = OpenSession();
  // A session that cannot open gives an empty string, while a failed load gives its error text in
  // place of the document.
  if (s.error()) return {};
  NetworkState state;
  if (std::string err = LoadNetwork(s.machine(), &state); !err.empty()) return err;
  return NetworkStateDocument(state);
}

}  // namespace vx::win::sim
