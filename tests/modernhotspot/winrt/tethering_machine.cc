/*
 * Builds the simulated machine from the bottom up: the laptop first, then the services, then a
 * WLAN interface bound to the laptop's Wi-Fi GUID, and last the TUN. The TUN's adapter has to
 * exist before its routes, which need the index it was given. The hotspot check reads the system's
 * adapter list and not the built record, so it sees what a start or stop changed later. Setup
 * failures are recorded as test failures while the functions still return a value.
 */
#include "tethering_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt::testing {

bool HotspotAdapterPresent() {
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  win::ULONG size = 0;
  win::ULONG flags = win::GAA_FLAG_INCLUDE_ALL_INTERFACES;
  // The first call passes no buffer and is expected to fail with the size needed; the second reads
  // the list.
  if (win::GetAdaptersAddresses(win::AF_UNSPEC, flags, nullptr, &size) !=
          win::ERROR_BUFFER_OVERFLOW ||
      win::GetAdaptersAddresses(win::AF_UNSPEC, flags, &adapters, &size) != 0) {
    ADD_FAILURE() << "the adapter list cannot be read";
    return false;
  }
  for (const auto& a : adapters) {
    if (a.IfType != win::IF_TYPE_IEEE80211) continue;
    for (const auto& u : a.UnicastAddresses) {
      if (u.Address.Sockaddr.sin_addr == std::array<std::uint8_t, 4>{192, 168, 137, 1}) return true;
    }
  }
  return false;
}

win::sim::AdapterIdentity AddTun(bool made_now) {
  win::sim::AdapterSpec tun;
  tun.friendly_name = "vudud-tun";
  tun.description = "Wintun Userspace Tunnel";
  tun.if_type = win::IF_TYPE_PROP_VIRTUAL;
  tun.physical_address = "";
  tun.hardware = false;
  tun.ipv6 = false;
  tun.link_speed = 100'000'000'000;
  tun.addresses = {{.address = "172.19.0.1", .prefix_length = 30, .made_now = made_now}};
  tun.component_id = "Wintun";
  tun.provider_name = "Wintun";
  tun.service = "wintun";
  tun.pnp_instance_id = "SWD\\WINTUN\\{TUN}";
  win::sim::AdapterIdentity made = win::sim::AddAdapter(tun);
  // Two /1 routes cover all of IPv4 and are more specific than a /0, so they win over the default
  // route whatever its metric.
  for (const char* split : {"0.0.0.0/1", "128.0.0.0/1"}) {
    EXPECT_EQ(win::sim::AddRoute({.destination = split, .index = made.index, .metric = 5}), 0u);
  }
  return made;
}

TetheringMachine MakeTetheringMachine(bool tun_made_now) {
  TetheringMachine m;
  m.laptop = win::sim::MakeLaptop();
  EXPECT_TRUE(win::sim::SetService({.name = "WlanSvc", .state = win::SERVICE_RUNNING}));
  EXPECT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  EXPECT_TRUE(win::sim::AddWlanInterface({.guid = m.laptop.wifi.guid}));
  m.tun = AddTun(tun_made_now);
  return m;
}

}  // namespace vx::modernhotspot::winrt::testing
