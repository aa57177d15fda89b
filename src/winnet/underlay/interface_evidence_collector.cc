// The adapter list, read with bounded retries, as one evidence record per
// interface index.
#include <utility>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/adapter_addresses.h"
#include "winnet/ipv4/ip_sockaddr.h"
#include "winnet/network_guid.h"
#include "winnet/underlay/interface_hardware.h"
#include "winnet/underlay/interface_identity.h"
#include "winnet/underlay/network_class_metadata.h"
#include "winnet/underlay/network_evidence.h"
#include "winnet/underlay/network_identity.h"

namespace vx::winnet {
namespace {

// Windows leaves gateways out unless asked, and EvidenceFor reads them.
constexpr win::ULONG kAdapterListFlags = win::GAA_FLAG_INCLUDE_PREFIX |
                                         win::GAA_FLAG_INCLUDE_GATEWAYS |
                                         win::GAA_FLAG_INCLUDE_ALL_INTERFACES;
// Fetches after the sizing call; a list still growing after these is left
// to the next resolution.
constexpr int kAdapterFetchAttempts = 3;

// NetworkInterfaceIsHardware refuses the unknown kind, so a type not named here, PPP for example,
// cannot be proven hardware.
std::string_view KindOf(win::ULONG if_type) {
  if (if_type == win::IF_TYPE_ETHERNET_CSMACD) return kInterfaceKindEthernet;
  if (if_type == win::IF_TYPE_IEEE80211) return kInterfaceKindWifi;
  return kInterfaceKindUnknown;
}

// Builds the record for one index of an adapter. The index is a parameter because an adapter may
// be recorded under both its IPv4 and its IPv6 index. A null `metadata` leaves the driver fields
// empty.
NetworkInterfaceEvidence EvidenceFor(const win::IP_ADAPTER_ADDRESSES& adapter,
                                     std::uint32_t if_index, const NetworkClassMetadata* metadata) {
  NetworkInterfaceEvidence e;
  e.if_index = if_index;
  e.luid = adapter.Luid.Value;
  e.guid = adapter.AdapterName;
  e.kind = KindOf(adapter.IfType);
  e.up = adapter.OperStatus == win::IfOperStatusUp;
  e.metric_v4 = adapter.Ipv4Metric;
  e.metric_v6 = adapter.Ipv6Metric;
  for (const auto& g : adapter.GatewayAddresses) {
    // An IPv4-mapped IPv6 gateway is stored as plain IPv4; an address that cannot be converted is
    // skipped.
    if (auto a = IpFromSocketAddress(g.Address)) e.gateways.push_back(a->Unmap());
  }
  for (const auto& u : adapter.UnicastAddresses) {
    auto a = IpFromSocketAddress(u.Address);
    // A length beyond the address, such as 40 for a 32-bit IPv4 address, makes no prefix; only
    // that entry is dropped.
    if (!a || u.OnLinkPrefixLength > a->BitLen()) continue;
    // Masking clears the host bits, so this holds the on-link network and not the host's own
    // address.
    e.unicast.push_back(IpPrefix(*a, u.OnLinkPrefixLength).Masked());
  }
  for (const auto& d : adapter.DnsServerAddresses) {
    if (auto a = IpFromSocketAddress(d.Address)) e.dns.push_back(*a);
  }
  e.friendly_name = adapter.FriendlyName;
  e.description = adapter.Description;
  if (metadata != nullptr) {
    e.service_name = metadata->service;
    e.component_id = metadata->component_id;
    e.provider = metadata->provider;
    e.pnp_instance = metadata->pnp_instance;
  }

  e.identity_closed = ProveInterfaceIdentityRoundTrip(e.if_index, e.luid, e.guid);
  const std::string identity = NetworkIdentityText(e.friendly_name, e.description, metadata);
  e.vpn = NetworkIdentityHasMarker(identity, VpnIdentityMarkers());
  e.is_virtual = NetworkInterfaceIsVirtual(identity);
  // The type alone does not decide: an adapter of another type counts too when its identity text
  // contains "loopback".
  e.loopback = adapter.IfType == win::IF_TYPE_SOFTWARE_LOOPBACK ||
               identity.find("loopback") != std::string::npos;
  // Last: the rule reads the marks just made.
  e.hardware = NetworkInterfaceIsHardware(adapter, metadata, e);
  return e;
}

}  // namespace

Result<InterfaceEvidenceMap> CollectNetworkInterfaceEvidence(const Context& ctx) {
  // Without the class key the interfaces can still be listed; they just
  // cannot be proven hardware.
  Result<NetworkClassMetadataMap> metadata = ReadNetworkClassMetadata();
  Result<std::vector<win::IP_ADAPTER_ADDRESSES>> adapters =
      FetchAdapterAddresses(ctx, kAdapterListFlags, kAdapterFetchAttempts);
  if (!adapters.ok()) return adapters.error();

  InterfaceEvidenceMap out;
  for (const win::IP_ADAPTER_ADDRESSES& adapter : *adapters) {
    // A cancelled context drops the partial map and returns its error, so a caller never takes
    // half a list for a full one.
    if (Error err = ctx.Err()) return err;
    const NetworkClassMetadata* entry = nullptr;
    if (metadata.ok()) {
      // The map is keyed by GUID in normal form, so the adapter's name has to be normalized before
      // the lookup.
      auto it = metadata->find(NormalizeNetworkGUID(adapter.AdapterName));
      if (it != metadata->end()) entry = &it->second;
    }
    if (adapter.IfIndex != 0) {
      out.insert_or_assign(adapter.IfIndex, EvidenceFor(adapter, adapter.IfIndex, entry));
    }
    // Indexes 12 and 12 give one record, 12 and 15 give two, and 0 and 12 give only this one. An
    // index of 0 means the interface lacks that protocol and is not used as a key.
    if (adapter.Ipv6IfIndex != 0 && adapter.Ipv6IfIndex != adapter.IfIndex) {
      out.insert_or_assign(adapter.Ipv6IfIndex, EvidenceFor(adapter, adapter.Ipv6IfIndex, entry));
    }
  }
  // The registry error surfaces only when nothing was recorded; otherwise the records go out
  // without driver data. An empty list with readable metadata is a normal result.
  if (out.empty() && !metadata.ok()) return metadata.error();
  return out;
}

}  // namespace vx::winnet
