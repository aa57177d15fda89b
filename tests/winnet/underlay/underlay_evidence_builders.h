// Evidence records for the underlay tests: a proven Wi-Fi or Ethernet
// interface and routes through it, each changed by a case as it needs; and
// a VPN adapter for the simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/ip_address.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet::testing {

// A WireGuard tunnel adapter at `index`, holding 10.64.0.2/32.
inline win::sim::AdapterSpec WireGuardSpec(std::uint32_t index) {
  return {.friendly_name = "wg-office",
          .description = "WireGuard Tunnel",
          .if_type = win::IF_TYPE_PROP_VIRTUAL,
          .index = index,
          .physical_address = "",
          .hardware = false,
          .addresses = {{.address = "10.64.0.2", .prefix_length = 32}},
          .component_id = "wireguard",
          .provider_name = "WireGuard LLC",
          .service = "WireGuard",
          .pnp_instance_id = "SWD\\WireGuard\\{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"};
}

inline IpAddress Ip(std::string_view text) {
  auto a = IpAddress::Parse(text);
  EXPECT_TRUE(a.has_value()) << text;
  return a.value_or(IpAddress());
}

inline IpPrefix Net(std::string_view text) {
  auto p = IpPrefix::Parse(text);
  EXPECT_TRUE(p.has_value()) << text;
  return p.value_or(IpPrefix());
}

// LUIDs as Windows makes them: the interface type in the top 16 bits.
inline std::uint64_t LuidOf(std::uint32_t if_index) {
  return std::uint64_t{71} << 48 | std::uint64_t{if_index} << 24;
}

// Up, identity proven, hardware; on 192.168.<index>.0/24 with the
// gateway 192.168.<index>.1 and a link-local IPv6 prefix.
inline NetworkInterfaceEvidence ProvenInterface(std::uint32_t if_index,
                                                std::string_view kind = kInterfaceKindWifi,
                                                std::uint32_t metric = 25) {
  const std::string net = "192.168." + std::to_string(if_index);
  NetworkInterfaceEvidence e;
  e.if_index = if_index;
  e.luid = LuidOf(if_index);
  e.guid = "{6B29FC40-CA47-1067-B31D-00DD0106" + std::to_string(1000 + if_index) + "}";
  e.kind = std::string(kind);
  e.up = true;
  e.identity_closed = true;
  e.hardware = true;
  e.metric_v4 = metric;
  e.metric_v6 = metric;
  e.gateways = {Ip(net + ".1")};
  e.unicast = {Net(net + ".0/24"), Net("fe80::/64")};
  e.friendly_name = kind == kInterfaceKindWifi ? "Wi-Fi" : "Ethernet";
  return e;
}

inline NetworkRouteEvidence Route(std::string_view destination, std::string_view next_hop,
                                  std::uint32_t if_index, std::uint32_t metric = 0) {
  return {.if_index = if_index,
          .luid = LuidOf(if_index),
          .destination = Net(destination),
          .next_hop = Ip(next_hop),
          .metric = metric,
          .protocol = 3};
}

}  // namespace vx::winnet::testing
