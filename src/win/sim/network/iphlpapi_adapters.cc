// The adapter list, interface entries and the identity conversions.
#include <string>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/network/network_rows.h"
#include "win/sim/network/network_state.h"

namespace vx::win {
namespace {

using sim::AdapterState;

// Decides whether an adapter appears in the list at all. The include-all flag is tested first and
// so overrides both the hidden mark and the family bindings.
bool Listed(const AdapterState& a, ULONG family, ULONG flags) {
  if (flags & GAA_FLAG_INCLUDE_ALL_INTERFACES) return true;
  if (a.hidden) return false;
  // With no family asked for, one bound family is enough; an adapter bound to neither is left out.
  if (family == AF_UNSPEC) return a.ipv4.bound || a.ipv6.bound;
  return sim::FamilyBound(a, static_cast<ADDRESS_FAMILY>(family));
}

// Filters single addresses, so an adapter listed for IPv4 does not show its IPv6 addresses.
bool OfFamily(const SOCKADDR_INET& address, ULONG family) {
  return family == AF_UNSPEC || address.si_family == family;
}

// Builds the answer for one adapter from the model. The flags and the family narrow the address
// lists only; the indexes and metrics of both families are filled in whatever family was asked
// for.
IP_ADAPTER_ADDRESSES Entry(const sim::NetworkState& net, const AdapterState& a, ULONG family,
                           ULONG flags) {
  IP_ADAPTER_ADDRESSES e;
  // A zero index tells the caller that the family is not bound on this adapter.
  e.IfIndex = a.ipv4.bound ? a.index : 0;
  e.Ipv6IfIndex = a.ipv6.bound ? a.index : 0;
  e.AdapterName = sim::BracedGuidText(a.guid);
  if (!(flags & GAA_FLAG_SKIP_UNICAST)) {
    for (const sim::UnicastAddress& u : a.unicast) {
      if (!OfFamily(u.address, family)) continue;
      e.UnicastAddresses.push_back({.Address = sim::SocketAddress(u.address),
                                    .PrefixOrigin = u.prefix_origin,
                                    .SuffixOrigin = u.suffix_origin,
                                    .DadState = sim::DadStateNow(u, net.dad_delay_ms),
                                    .ValidLifetime = u.valid_lifetime,
                                    .PreferredLifetime = u.preferred_lifetime,
                                    .LeaseLifetime = u.valid_lifetime,
                                    .OnLinkPrefixLength = u.prefix_length});
    }
  }
  if (!(flags & GAA_FLAG_SKIP_DNS_SERVER)) {
    for (const SOCKADDR_INET& d : a.dns_servers) {
      if (OfFamily(d, family)) e.DnsServerAddresses.push_back({sim::SocketAddress(d)});
    }
  }
  // Gateways are opt-in, while the unicast and DNS lists above are opt-out, so a call with no
  // flags gets those two but no gateways.
  if (flags & GAA_FLAG_INCLUDE_GATEWAYS) {
    for (const SOCKADDR_INET& g :
         sim::DefaultGateways(net, a, static_cast<ADDRESS_FAMILY>(family))) {
      e.GatewayAddresses.push_back({sim::SocketAddress(g)});
    }
  }
  e.DnsSuffix = a.dns_suffix;
  e.Description = a.description;
  if (!(flags & GAA_FLAG_SKIP_FRIENDLY_NAME)) e.FriendlyName = a.friendly_name;
  e.PhysicalAddress = a.physical_address;
  e.Mtu = a.mtu;
  e.IfType = a.if_type;
  e.OperStatus = a.oper_status;
  e.TransmitLinkSpeed = a.link_speed;
  e.ReceiveLinkSpeed = a.link_speed;
  e.Ipv4Metric = a.ipv4.bound ? sim::InterfaceMetric(a, AF_INET) : 0;
  e.Ipv6Metric = a.ipv6.bound ? sim::InterfaceMetric(a, AF_INET6) : 0;
  e.Luid = a.luid();
  e.CompartmentId = a.compartment_id;
  return e;
}

// The bytes Windows' packed list would take: the fixed record, its UTF-16
// and ANSI texts and one record per linked address.
ULONG BufferBytes(const IP_ADAPTER_ADDRESSES& e, ULONG flags) {
  // Two bytes for each char plus a terminator: "Ethernet" counts 2 * (8 + 1) = 18.
  auto wide = [](const std::string& s) { return static_cast<ULONG>(2 * (s.size() + 1)); };
  ULONG bytes = 448 + static_cast<ULONG>(e.AdapterName.size() + 1) + wide(e.FriendlyName) +
                wide(e.Description) + wide(e.DnsSuffix);
  // Each address is charged at the IPv6 socket address length, so IPv4 entries take the same room.
  bytes += static_cast<ULONG>(e.UnicastAddresses.size()) * (64 + SOCKADDR_IN6_LENGTH);
  // This flag changes only the size asked for; Entry does not look at it.
  if (flags & GAA_FLAG_INCLUDE_PREFIX) {
    bytes += static_cast<ULONG>(e.UnicastAddresses.size()) * (32 + SOCKADDR_IN6_LENGTH);
  }
  bytes += static_cast<ULONG>(e.DnsServerAddresses.size()) * (16 + SOCKADDR_IN6_LENGTH);
  bytes += static_cast<ULONG>(e.GatewayAddresses.size()) * (16 + SOCKADDR_IN6_LENGTH);
  // Rounds up to a multiple of 8, so 451 becomes 456 and 456 stays.
  return (bytes + 7) / 8 * 8;
}

}  // namespace

// Builds the complete list first and compares sizes afterwards. The caller's vector is replaced
// only on success, and the size is written only when the buffer is too small.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, std::vector<IP_ADAPTER_ADDRESSES>* adapters,
                           ULONG* size_pointer) {
  // The call is announced before the arguments are checked, so an error from the session takes
  // precedence over ERROR_INVALID_PARAMETER.
  sim::Session call =
      sim::BeginCall("GetAdaptersAddresses", sim::FamilyName(static_cast<ADDRESS_FAMILY>(family)));
  if (call.error()) return call.error();
  if (size_pointer == nullptr || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6)) {
    return ERROR_INVALID_PARAMETER;
  }
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;

  std::vector<IP_ADAPTER_ADDRESSES> list;
  ULONG needed = 0;
  for (const AdapterState& a : net.adapters) {
    if (!Listed(a, family, flags)) continue;
    list.push_back(Entry(net, a, family, flags));
    // The size depends on the entry as filtered by the flags, so a caller must probe with the same
    // family and flags it will use for the real call.
    needed += BufferBytes(list.back(), flags);
  }
  // Adapters waiting to appear join after this call has answered.
  if (sim::CountAdapterListCall(net)) {
    // Stored before the size check, so a probe that ends in ERROR_BUFFER_OVERFLOW, or a call that
    // finds no adapter, counts as a call too.
    if (DWORD err = sim::WriteNetwork(call.machine(), net)) return err;
  }
  // Tested before the size, so an empty list answers ERROR_NO_DATA even to a probe.
  if (list.empty()) return ERROR_NO_DATA;
  // A null list counts as capacity zero. Each entry needs at least 448 bytes, so such a probe is
  // certain to take the overflow branch and learn the size.
  ULONG capacity = adapters != nullptr ? *size_pointer : 0;
  if (capacity < needed) {
    *size_pointer = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  *adapters = std::move(list);
  return 0;
}

// The row is both input and output: its LUID and index select the interface, and the whole row is
// replaced on success.
DWORD GetIfEntry2Ex(MIB_IF_ENTRY_LEVEL level, MIB_IF_ROW2* row) {
  sim::Session call = sim::BeginCall(
      "GetIfEntry2Ex", row != nullptr ? std::to_string(row->InterfaceIndex) : std::string());
  if (call.error()) return call.error();
  // Of the levels, only the two normal ones are accepted, and both give the same answer.
  if (row == nullptr || (level != MibIfEntryNormal && level != MibIfEntryNormalWithoutStatistics)) {
    return ERROR_INVALID_PARAMETER;
  }
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return err;
  const AdapterState* a = sim::FindInterface(net, row->InterfaceLuid, row->InterfaceIndex);
  if (a == nullptr) return ERROR_FILE_NOT_FOUND;
  // Filled as a separate row, so a failed lookup leaves the caller's row as it was, and fields not
  // set here get their defaults rather than the caller's old values.
  MIB_IF_ROW2 out;
  out.InterfaceLuid = a->luid();
  out.InterfaceIndex = a->index;
  out.InterfaceGuid = a->guid;
  out.Alias = a->friendly_name;
  out.Description = a->description;
  out.PhysicalAddress = a->physical_address;
  // The model has one hardware address, which serves as both the current and the permanent one.
  out.PermanentPhysicalAddress = a->physical_address;
  out.Mtu = a->mtu;
  out.Type = a->if_type;
  out.PhysicalMediumType = a->physical_medium;
  out.HardwareInterface = a->hardware ? 1 : 0;
  out.OperStatus = a->oper_status;
  out.AdminStatus = a->admin_status;
  out.MediaConnectState = a->media_connect_state;
  out.TransmitLinkSpeed = a->link_speed;
  out.ReceiveLinkSpeed = a->link_speed;
  *row = std::move(out);
  return 0;
}

WinResult<NET_LUID> ConvertInterfaceIndexToLuid(NET_IFINDEX index) {
  sim::Session call = sim::BeginCall("ConvertInterfaceIndexToLuid", std::to_string(index));
  if (call.error()) return {{}, call.error()};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {{}, err};
  // Index 0 is refused without a lookup, so it cannot match an adapter.
  const AdapterState* a = index != 0 ? sim::FindAdapterByIndex(net, index) : nullptr;
  if (a == nullptr) return {{}, ERROR_FILE_NOT_FOUND};
  return {a->luid(), 0};
}

WinResult<NET_IFINDEX> ConvertInterfaceLuidToIndex(const NET_LUID& luid) {
  sim::Session call = sim::BeginCall("ConvertInterfaceLuidToIndex", std::to_string(luid.Value));
  if (call.error()) return {{}, call.error()};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {{}, err};
  const AdapterState* a = sim::FindAdapterByLuid(net, luid);
  if (a == nullptr) return {{}, ERROR_FILE_NOT_FOUND};
  return {a->index, 0};
}

WinResult<GUID> ConvertInterfaceLuidToGuid(const NET_LUID& luid) {
  sim::Session call = sim::BeginCall("ConvertInterfaceLuidToGuid", std::to_string(luid.Value));
  if (call.error()) return {{}, call.error()};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {{}, err};
  const AdapterState* a = sim::FindAdapterByLuid(net, luid);
  // The two conversions that involve a GUID report an unknown interface as
  // ERROR_INVALID_PARAMETER, while those between index and LUID use ERROR_FILE_NOT_FOUND. Keep the
  // difference when changing the lookups.
  if (a == nullptr) return {{}, ERROR_INVALID_PARAMETER};
  return {a->guid, 0};
}

WinResult<NET_LUID> ConvertInterfaceGuidToLuid(const GUID& guid) {
  sim::Session call = sim::BeginCall("ConvertInterfaceGuidToLuid", sim::GuidText(guid));
  if (call.error()) return {{}, call.error()};
  sim::NetworkState net;
  if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {{}, err};
  // Searches the whole model, so hidden and unbound adapters convert too, although
  // GetAdaptersAddresses may leave them out.
  for (const AdapterState& a : net.adapters) {
    if (a.guid == guid) return {a.luid(), 0};
  }
  return {{}, ERROR_INVALID_PARAMETER};
}

}  // namespace vx::win
