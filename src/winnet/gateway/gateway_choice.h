// The preflight's decisions over what Windows listed: which default route
// the gateway serves, whether an adapter may be the physical one, and which
// of its addresses is the PC's. Pure, so every rule is tested with tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace vx::winnet {

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeIeee80211 = 71;

struct GatewayUnicast {
  IpAddress address;  // IPv4
  int prefix_length = 0;
};

// One IPv4-capable interface of the adapter list.
struct GatewayAdapterSnapshot {
  std::uint32_t index = 0;
  std::string guid;  // the adapter name
  std::string friendly;
  std::string description;
  std::uint32_t if_type = 0;
  std::uint32_t oper_status = 0;
  std::uint32_t ipv4_metric = 0;
  std::vector<GatewayUnicast> unicast;  // in Windows' order
};
using GatewayAdapterSnapshots = std::map<std::uint32_t, GatewayAdapterSnapshot>;

// Up, named, Ethernet or Wi-Fi, and not a virtual or tunnel adapter by its
// names.
bool GatewayPhysicalAdapterSupported(const GatewayAdapterSnapshot& adapter);

// An IPv4 route row as the choice needs it.
struct GatewayRouteRow {
  bool ipv4 = false;
  IpAddress destination;
  int prefix_length = 0;
  std::uint32_t index = 0;
  bool loopback = false;
  bool next_hop_ipv4 = false;
  IpAddress next_hop;
  std::uint32_t metric = 0;
};

struct GatewayDefaultRoute {
  std::uint32_t index = 0;
  IpAddress next_hop;
};

// The cheapest usable default route (route metric plus interface metric):
// through a supported adapter, via a private next hop. A GatewayError with
// "gateway_no_default_route" when there is none, "gateway_adapter_unsupported"
// ("multiple equal-cost default routes") when two differ at the lowest cost.
// A done context gives its own error.
Result<GatewayDefaultRoute> SelectGatewayDefaultRoute(const Context& ctx,
                                                      const std::vector<GatewayRouteRow>& routes,
                                                      const GatewayAdapterSnapshots& adapters);

// The PC's address: the entries that are private, of length 1 to 30 and
// whose network holds the next hop. Nothing when none counts; `ambiguous`
// when more than one does (the last counting one is given then).
struct GatewayLocalAddress {
  std::optional<GatewayUnicast> address;
  bool ambiguous = false;
};
GatewayLocalAddress ChooseGatewayLocalAddress(const std::vector<GatewayUnicast>& unicast,
                                              const IpAddress& next_hop);

}  // namespace vx::winnet
