// A laptop with a hosted network adapter and the product's TUN, the legacy
// attempt's ownership journal at hotspot_owned, and a look at the state the
// bypass router leaves: forwarding, metrics, addresses, routes, the rule,
// the routing switch.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/sim_machine.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/services/services_testing.h"
#include "winnet/ipv4/ip_enable_router.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/manager.h"
#include "winnet/ownership/runtime_ownership.h"

namespace vx::winnet::testing {

// These indexes tie the adapter specs to ReadBypassState and to the enable calls, so the two must
// differ and be nonzero.
inline constexpr std::uint32_t kHotspot = 20;
inline constexpr std::uint32_t kTun = 30;
inline constexpr const char* kTcpipKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Starts with a link-local address that isn't the gateway, so an enable has something to clear.
// The words "Hosted Network" in the description are what the router's identity checks look for.
inline win::sim::AdapterSpec HostedAdapterSpec() {
  return {.friendly_name = "Local Area Connection* 12",
          .description = "Microsoft Hosted Network Virtual Adapter",
          .if_type = win::IF_TYPE_IEEE80211,
          .index = kHotspot,
          .guid = "11111111-2222-3333-4444-555555555555",
          .hardware = false,
          .addresses = {{.address = "169.254.10.20", .prefix_length = 16}},
          .class_entry = false};
}

// The GUID is given in lower case without braces; the journal records it in upper case with
// braces.
inline win::sim::AdapterSpec TunAdapterSpec() {
  return {.friendly_name = "vudud",
          .description = "Wintun Userspace Tunnel",
          .if_type = win::IF_TYPE_PROP_VIRTUAL,
          .index = kTun,
          .guid = "6b29fc40-ca47-1067-b31d-00dd010662da",
          .hardware = false,
          .addresses = {{.address = "172.19.0.1", .prefix_length = 30}},
          .class_entry = false};
}

// What the machine looks like where the bypass router acts.
struct BypassState {
  bool hotspot_forward = false;
  bool tun_forward = false;
  bool tun_automatic_metric = false;
  // Stays 0 while the metric is automatic, so it only carries meaning when tun_automatic_metric is
  // false.
  std::uint32_t tun_metric = 0;
  std::vector<std::string> hotspot_addresses;  // "a.b.c.d/len"
  // One entry per matching route row, so a route present on two interfaces shows up as two
  // entries.
  std::vector<std::uint32_t> route_137_interfaces;
  std::vector<win::sim::FirewallRuleSpec> rules;
  // Empty when the value doesn't exist, which keeps an absent switch apart from one set to 0.
  std::optional<win::RegValue> ip_enable_router;
  // Lets a test compare the whole state before and after a refusal; the lists compare in order.
  friend bool operator==(const BypassState&, const BypassState&) = default;
};

// Reads through the same Windows calls and registry the router works on. An interface that can't
// be read keeps the default values.
inline BypassState ReadBypassState() {
  BypassState s;
  for (auto [index, forward] :
       {std::pair{kHotspot, &s.hotspot_forward}, std::pair{kTun, &s.tun_forward}}) {
    win::MIB_IPINTERFACE_ROW row{.Family = win::AF_INET, .InterfaceIndex = index};
    if (win::GetIpInterfaceEntry(&row) == 0) {
      *forward = row.ForwardingEnabled != 0;
      if (index == kTun) {
        s.tun_automatic_metric = row.UseAutomaticMetric != 0;
        // The metric Windows picks for itself is dropped, so two snapshots don't differ over a
        // number nobody set.
        s.tun_metric = row.UseAutomaticMetric ? 0 : row.Metric;
      }
    }
  }
  win::ULONG size = 0;
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  // The first call passes no buffer and only learns the size; the second one fills the list.
  win::GetAdaptersAddresses(win::AF_INET, win::GAA_FLAG_INCLUDE_PREFIX, nullptr, &size);
  win::GetAdaptersAddresses(win::AF_INET, win::GAA_FLAG_INCLUDE_PREFIX, &adapters, &size);
  for (const auto& a : adapters) {
    if (a.IfIndex != kHotspot) continue;
    for (const auto& u : a.UnicastAddresses) {
      const auto& b = u.Address.Sockaddr.sin_addr;
      s.hotspot_addresses.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                                    std::to_string(b[2]) + "." + std::to_string(b[3]) + "/" +
                                    std::to_string(u.OnLinkPrefixLength));
    }
  }
  auto table = win::GetIpForwardTable2(win::AF_INET);
  for (const auto& r : table.value->Table) {
    const auto& p = r.DestinationPrefix;
    if (p.PrefixLength == 24 &&
        p.Prefix.sin_addr == std::array<std::uint8_t, 4>{192, 168, 137, 0}) {
      s.route_137_interfaces.push_back(r.InterfaceIndex);
    }
  }
  s.rules = win::sim::FirewallRules();
  s.ip_enable_router = win::sim::RegistryValueOf(kTcpipKey, "IPEnableRouter");
  return s;
}

// Short polls and patient helpers.
inline ManagerOptions FastBypassOptions() {
  // Polls of 20 ms keep a passing test quick, while limits of 12 seconds and more keep a slow
  // machine from failing it.
  return {.helper_timings = {.limit = std::chrono::seconds(60)},
          .bypass_timings = {.poll = std::chrono::milliseconds(20),
                             .address_deadline = std::chrono::seconds(12),
                             .teardown_limit = std::chrono::seconds(120)}};
}

class BypassRouterTest : public vx::testing::SimMachineTest {
 protected:
  // Leaves the machine ready for an enable: both adapters exist before the ownership journal names
  // the hotspot. The 60 ms duplicate address detection spans about three 20 ms polls, so a new
  // address isn't preferred at once.
  void SetUp() override {
    laptop_ = win::sim::MakeLaptop();
    win::sim::AddAdapter(HostedAdapterSpec());
    win::sim::AddAdapter(TunAdapterSpec());
    win::sim::SetDadDelay(std::chrono::milliseconds(60));
    // Puts a value under the key but leaves IPEnableRouter unset, so tests start with the switch
    // absent.
    ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "SearchList", win::RegValue::Sz("")), 0u);
    OwnHotspot(kHotspot);
  }

  // Walks the ownership journal through its stages in order, since the bypass router refuses a
  // hotspot that isn't owned. Each call returns an error that is true on failure, hence
  // ASSERT_FALSE.
  static void OwnHotspot(std::uint32_t index, bool use_ics = false) {
    ASSERT_FALSE(PrepareRuntimeOwnership(Context::Background(), "VX-Quest", use_ics, {}));
    ASSERT_FALSE(MarkRuntimeHotspotStarting());
    ASSERT_FALSE(MarkRuntimeHotspotOwned(index));
  }

  static ManagerOptions FastOptions() { return FastBypassOptions(); }

  win::sim::Laptop laptop_;
  // One manager lives for the whole test, which matters because a bypass journal is only reused by
  // the manager that wrote it.
  WinManager manager_{FastOptions()};
};

}  // namespace vx::winnet::testing
