// What the machine says about its interfaces and routes, read fresh on each
// call and kept as plain records: the physical-underlay selection and the
// foreign-TUN inspection both decide on these.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "winnet/interface_kind.h"

namespace vx::winnet {

// The kind of an interface by its type (interface_kind.h): "ethernet"
// (6), "wifi" (71), "unknown" (any other).

struct NetworkInterfaceEvidence {
  std::uint32_t if_index = 0;
  std::uint64_t luid = 0;
  std::string guid;  // the adapter name: its GUID text as Windows gives it
  std::string kind;  // one of the three kinds above
  bool up = false;
  bool identity_closed = false;  // index, LUID and GUID convert both ways
  bool hardware = false;
  bool is_virtual = false;
  bool vpn = false;
  bool loopback = false;
  std::uint32_t metric_v4 = 0;
  std::uint32_t metric_v6 = 0;
  std::vector<IpAddress> gateways;  // IPv4-mapped ones as IPv4
  std::vector<IpPrefix> unicast;    // each address masked to its on-link prefix
  std::string friendly_name;
  std::string description;
  // From the adapter's entry under the network adapter class key; empty
  // when it has none.
  std::string service_name;
  std::string component_id;
  std::string provider;
  std::string pnp_instance;
  std::vector<IpAddress> dns;
};

struct NetworkRouteEvidence {
  std::uint32_t if_index = 0;  // never 0
  std::uint64_t luid = 0;
  IpPrefix destination;  // masked; no zone; IPv4-mapped as IPv4
  IpAddress next_hop;    // unspecified for an on-link route; IPv6 may carry a zone
  std::uint32_t metric = 0;
  std::uint32_t protocol = 0;
  bool loopback = false;
};

using InterfaceEvidenceMap = std::map<std::uint32_t, NetworkInterfaceEvidence>;

// Substring markers of VPN and virtualisation drivers, matched against the
// lower-cased identity text of an interface.
std::span<const std::string_view> VpnIdentityMarkers();
std::span<const std::string_view> VirtualIdentityMarkers();
bool NetworkIdentityHasMarker(std::string_view text, std::span<const std::string_view> markers);

// One entry per interface index (an adapter's IPv4 index, and its IPv6
// index when different and not 0).
Result<InterfaceEvidenceMap> CollectNetworkInterfaceEvidence(const Context& ctx);
// The IPv4 table, then the IPv6 table, each in Windows' order.
Result<std::vector<NetworkRouteEvidence>> CollectNetworkRouteEvidence(const Context& ctx);
// Windows' own best route to `endpoint`. The error keeps the Windows error
// number of the failing call in its chain.
Result<NetworkRouteEvidence> CollectGlobalBestRoute(const IpAddress& endpoint);

// Not unspecified, multicast, loopback or link-local unicast, and no IPv6
// zone. Callers unmap first.
bool ValidUnderlayEndpoint(const IpAddress& address);

}  // namespace vx::winnet
