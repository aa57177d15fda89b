// The machine digest changes with every kind of state a run may leave
// behind, and not with what only looks different: a route's birth time, a
// service's counters, a service left out.
#include <gtest/gtest.h>

#include <functional>

#include "support/sim_machine.h"
#include "win/iphlpapi.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/machine_digest_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/udp_owners_testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::win {
namespace {

// Each row of a table is tried on a simulated laptop of its own: the digest is taken, the row's
// change is made, the digest is taken again, and whether the two differ must match what the row
// expects. The change is a function that gets the laptop, from which it takes interface indexes
// and GUIDs. The state set up before the first digest matters, because several rows are changes
// only against it. Both digests use the same options, which leave one service out.
constexpr const char* kTcpip =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

struct Change {
  const char* name;
  // The functions use ASSERT macros, which return only from the function they stand in. If one
  // fails the test is marked as failed, but the digests are still compared.
  std::function<void(const sim::Laptop&)> change;
  // True when the digest has to differ after the change, false when it has to stay the same.
  bool seen;
};

void SetForwarding(NET_IFINDEX index) {
  MIB_IPINTERFACE_ROW row{.Family = AF_INET, .InterfaceIndex = index};
  // The row is read first so that the set call writes the other fields back as they were.
  ASSERT_EQ(GetIpInterfaceEntry(&row), 0u);
  row.ForwardingEnabled = 1;
  // On Windows the set call can refuse an IPv4 row with the SitePrefixLength that the get call
  // filled in, so it is cleared.
  row.SitePrefixLength = 0;
  ASSERT_EQ(SetIpInterfaceEntry(row), 0u);
}

TEST(MachineDigestTest, SeesWhatARunLeavesAndNothingItMayChangeAndLeave) {
  const Change changes[] = {
      {"an adapter", [](const sim::Laptop&) { sim::AddAdapter({.friendly_name = "vudud"}); }, true},
      {"an address",
       [](const sim::Laptop& l) { sim::AddAddress(l.ethernet.index, {.address = "10.0.0.9"}); },
       true},
      {"a route",
       [](const sim::Laptop& l) {
         sim::AddRoute({.destination = "203.0.113.7/32", .index = l.ethernet.index});
       },
       true},
      {"forwarding", [](const sim::Laptop& l) { SetForwarding(l.wifi.index); }, true},
      {"IPEnableRouter",
       [](const sim::Laptop&) {
         ASSERT_EQ(sim::SetRegistryValue(kTcpip, "IPEnableRouter", RegValue::Dword(1)), 0u);
       },
       true},
      {"a service's state",
       [](const sim::Laptop&) {
         // The service is running when the first digest is taken, so stopping it is a real change.
         ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_STOPPED}));
       },
       true},
      {"the hosted network running",
       [](const sim::Laptop&) {
         ASSERT_TRUE(sim::SetHostedNetwork({.state = wlan_hosted_network_active}));
       },
       true},
      {"the Mobile Hotspot on",
       [](const sim::Laptop& l) {
         ASSERT_TRUE(sim::TurnOnForeignHotspot("quest", l.wifi.guid, l.wifi.guid));
       },
       true},
      {"a sharing",
       [](const sim::Laptop& l) {
         ASSERT_EQ(sim::ShareConnection(l.ethernet.guid, ICSSHARINGTYPE_PUBLIC), 0u);
       },
       true},
      {"a firewall rule",
       [](const sim::Laptop&) { ASSERT_EQ(sim::AddFirewallRule(sim::VxDhcpRuleSpec()), 0u); },
       true},
      {"a UDP owner",
       [](const sim::Laptop&) { ASSERT_TRUE(sim::AddUdpListener("0.0.0.0", 67, 4242)); }, true},
      {"a route made again",
       [](const sim::Laptop& l) {
         // The loop deletes this same route after taking the first digest, so adding it here
         // restores it rather than adding a second one.
         ASSERT_EQ(sim::AddRoute({.destination = "198.51.100.0/24", .index = l.ethernet.index}),
                   0u);
       },
       false},
      {"a service stopped and started again",
       [](const sim::Laptop&) {
         // This is the state the service had at the first digest, so the digest has to come out
         // equal.
         ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_RUNNING}));
       },
       false},
      {"the WLAN service, left out",
       [](const sim::Laptop&) {
         // Stopping SharedAccess above has to be seen. The same kind of change to this service
         // must not be, because the options name it as left out.
         ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .state = SERVICE_STOPPED}));
       },
       false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A machine for each row keeps the changes from adding up, so a difference can come only from
    // the row being tried.
    vx::testing::ScopedSimMachine machine;
    const sim::Laptop laptop = sim::MakeLaptop();
    ASSERT_TRUE(sim::MakeHostedNetworkReady());
    ASSERT_TRUE(sim::SetService({.name = "SharedAccess", .state = SERVICE_RUNNING}));
    // A route that goes and comes back with another birth time.
    ASSERT_EQ(sim::AddRoute({.destination = "198.51.100.0/24", .index = laptop.ethernet.index}),
              0u);
    const sim::DigestOptions options{.services_left_out = {"WlanSvc"}};
    // The first digest is taken once the whole set-up is done, or the set-up itself would count as
    // a change.
    const std::string before = sim::MachineDigest(options);
    // Two empty digests would compare equal and let the rows that expect no difference pass
    // without showing anything.
    ASSERT_FALSE(before.empty());
    // Only this row needs a step between the digest and its change: the route has to go before it
    // can come back.
    if (std::string_view(c.name) == "a route made again") {
      MIB_IPFORWARD_ROW2 route;
      InitializeIpForwardEntry(&route);
      route.InterfaceLuid = laptop.ethernet.luid;
      route.DestinationPrefix.Prefix = Ipv4SocketAddress({198, 51, 100, 0}, 0);
      route.DestinationPrefix.PrefixLength = 24;
      route.NextHop = Ipv4SocketAddress({0, 0, 0, 0}, 0);
      ASSERT_EQ(DeleteIpForwardEntry2(route), 0u);
    }
    c.change(laptop);
    // The digest after the change is printed when the comparison fails.
    EXPECT_EQ(sim::MachineDigest(options) != before, c.seen) << sim::MachineDigest(options);
  }
}

}  // namespace
}  // namespace vx::win
