// A laptop ready for a legacy hotspot (WLAN service, interface, an idle
// hosted network whose virtual adapter is down until it runs, the
// product's TUN, SharedAccess running) and the state a legacy attempt
// changes, read in one record so that before and after compare whole.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/data_folder.h"
#include "win/services.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/netcfg/netcfg_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/bypass/bypass_fixture.h"

namespace vx::winnet::testing {

// Sets up a simulated laptop for legacy hotspot tests and reads back the state an attempt can
// change. A test calls MakeLegacyMachine first, takes a LegacyState, runs its attempt and cleanup,
// then reads a second state and compares the two with ==. Describe turns a state into one line for
// the failure message.
inline constexpr const char* kSsid = "VX-Quest";
inline constexpr const char* kKey = "correct horse";

// Starts from the normal hosted adapter, then marks it down and removes its addresses, as it
// should look while the hosted network is idle.
inline win::sim::AdapterSpec DownHostedAdapterSpec() {
  win::sim::AdapterSpec spec = HostedAdapterSpec();
  spec.oper_status = win::IfOperStatusDown;
  spec.addresses.clear();
  return spec;
}

// The machine before any legacy attempt.
inline win::sim::Laptop MakeLegacyMachine() {
  win::sim::Laptop laptop = win::sim::MakeLaptop();
  win::sim::AddAdapter(DownHostedAdapterSpec());
  win::sim::AddAdapter(TunAdapterSpec());
  win::sim::SetDadDelay(std::chrono::milliseconds(60));
  // The EXPECT checks report a setup step that failed but let the function go on and return the
  // laptop.
  EXPECT_TRUE(win::sim::MakeHostedNetworkReady());
  EXPECT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  // Routing starts as a stored 0 rather than a missing value, so an attempt that switches it on
  // has a definite value to go back to.
  EXPECT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Dword(0)), 0u);
  return laptop;
}

// Every member takes part in the defaulted ==, so a new field is compared as soon as it is added;
// ReadLegacyState must then fill it too.
struct LegacyState {
  BypassState network;
  std::vector<win::sim::SharedConnection> sharing;
  win::DWORD hosted = 0;  // the hosted network's state
  bool hotspot_up = false;
  std::optional<bool> hotspot_ipv6;
  std::set<std::string> data_folder;  // the journals left
  friend bool operator==(const LegacyState&, const LegacyState&) = default;
};

inline LegacyState ReadLegacyState() {
  LegacyState s{.network = ReadBypassState(),
                .sharing = win::sim::SharedConnections(),
                .hotspot_ipv6 = win::sim::IPv6BoundTo(HostedAdapterSpec().guid),
                .data_folder = vx::testing::DataFolderNames()};
  // Without settings to read, hosted keeps its default 0.
  if (auto settings = win::sim::HostedNetworkSettingsOf()) s.hosted = settings->state;
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  win::ULONG size = 0;
  // The first call only learns the size; the second fills the vector.
  win::GetAdaptersAddresses(win::AF_UNSPEC, 0, nullptr, &size);
  win::GetAdaptersAddresses(win::AF_UNSPEC, 0, &adapters, &size);
  for (const auto& a : adapters) {
    // If no adapter has the hotspot's index, hotspot_up stays false, the same as for an adapter
    // that is down.
    if (a.IfIndex == kHotspot) s.hotspot_up = a.OperStatus == win::IfOperStatusUp;
  }
  return s;
}

// A digest, not a full dump: routes, rules and shared connections appear as counts and
// hotspot_ipv6 is left out, so two unequal states can print the same line.
inline std::string Describe(const LegacyState& s) {
  std::string out = "hosted=" + std::to_string(s.hosted) + " up=" + std::to_string(s.hotspot_up) +
                    " forward=" + std::to_string(s.network.hotspot_forward) + "/" +
                    std::to_string(s.network.tun_forward) +
                    " metric=" + std::to_string(s.network.tun_metric) +
                    (s.network.tun_automatic_metric ? "(auto)" : "") + " addresses=";
  for (const auto& a : s.network.hotspot_addresses) out += a + ",";
  out += " routes137=" + std::to_string(s.network.route_137_interfaces.size()) +
         " rules=" + std::to_string(s.network.rules.size()) +
         " shared=" + std::to_string(s.sharing.size()) + " files=";
  for (const auto& f : s.data_folder) out += f + ",";
  // The router value is printed only when present, which keeps a missing value distinct from a 0.
  if (s.network.ip_enable_router) {
    out += " IPEnableRouter=" + std::to_string(s.network.ip_enable_router->number);
  }
  return out;
}

}  // namespace vx::winnet::testing
