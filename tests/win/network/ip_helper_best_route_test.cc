// The best route: the longest matching prefix, then the lowest route plus
// interface metric, on interfaces that are up.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/network/network_testing.h"

namespace vx::win {
namespace {

// The Wi-Fi and Ethernet indexes have to match the adapters MakeLaptop creates; the TUN's index is
// assigned in SetUp.
constexpr NET_IFINDEX kWifi = 12;
constexpr NET_IFINDEX kEthernet = 7;
constexpr NET_IFINDEX kTun = 30;

SOCKADDR_INET V4(std::array<std::uint8_t, 4> a) {
  SOCKADDR_INET out;
  out.si_family = AF_INET;
  out.sin_addr = a;
  return out;
}

// Each test starts with a laptop whose default route leaves through the Wi-Fi, plus a TUN that has
// an address but no default route. The tests then add routes to the TUN and watch which interface
// wins.
class BestRouteTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    sim::MakeLaptop();
    sim::AddAdapter({.friendly_name = "vudud",
                     .description = "Wintun Userspace Tunnel",
                     .if_type = IF_TYPE_PROP_VIRTUAL,
                     .index = kTun,
                     .physical_address = "",
                     .hardware = false,
                     .ipv4_automatic_metric = false,
                     .ipv4_metric = 1,
                     .addresses = {{.address = "172.19.0.1", .prefix_length = 30}}});
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after an error
  // the test goes on with whatever value came back.
  NET_IFINDEX BestIndex(std::array<std::uint8_t, 4> destination) {
    auto best = GetBestInterfaceEx(V4(destination));
    EXPECT_EQ(best.error, 0u);
    return best.value;
  }
};

TEST_F(BestRouteTest, TheDefaultRouteCarriesWhatNothingElseMatches) {
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kWifi);
  EXPECT_EQ(BestIndex({10, 0, 0, 9}), kEthernet);  // its on-link subnet
  EXPECT_EQ(BestIndex({127, 0, 0, 1}), 1u);

  auto best = GetBestRoute2(nullptr, 0, nullptr, V4({216, 239, 35, 0}), 0);
  ASSERT_EQ(best.error, 0u);
  EXPECT_EQ(best.value.BestRoute.InterfaceIndex, kWifi);
  // Length 0 shows that the default route itself was chosen, not a narrower one on the same
  // interface.
  EXPECT_EQ(best.value.BestRoute.DestinationPrefix.PrefixLength, 0);
  EXPECT_EQ(best.value.BestRoute.NextHop.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
  EXPECT_EQ(best.value.BestSourceAddress.sin_addr, (std::array<std::uint8_t, 4>{192, 168, 1, 23}));
}

TEST_F(BestRouteTest, AMoreSpecificRouteWinsWhateverItsMetric) {
  // The TUN's two halves of the address space, as the proxy engine sets them.
  ASSERT_EQ(
      sim::AddRoute(
          {.destination = "0.0.0.0/1", .next_hop = "172.19.0.2", .index = kTun, .metric = 5000}),
      0u);
  ASSERT_EQ(
      sim::AddRoute(
          {.destination = "128.0.0.0/1", .next_hop = "172.19.0.2", .index = kTun, .metric = 5000}),
      0u);
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kTun);
  EXPECT_EQ(BestIndex({8, 8, 8, 8}), kTun);
  // A pin to one endpoint through the Wi-Fi beats both halves.
  ASSERT_EQ(
      sim::AddRoute({.destination = "203.0.113.7/32", .next_hop = "192.168.1.1", .index = kWifi}),
      0u);
  EXPECT_EQ(BestIndex({203, 0, 113, 7}), kWifi);
  // One address past the pin, the /32 no longer matches and the /1 on the TUN takes over again.
  EXPECT_EQ(BestIndex({203, 0, 113, 8}), kTun);
}

TEST_F(BestRouteTest, AmongEqualPrefixesTheLowestRoutePlusInterfaceMetricWins) {
  // Wi-Fi: route 0 + interface 35. TUN: route 10 + interface 1.
  ASSERT_EQ(
      sim::AddRoute(
          {.destination = "0.0.0.0/0", .next_hop = "172.19.0.2", .index = kTun, .metric = 10}),
      0u);
  // The TUN totals 10 + 1 = 11 against 35 for the Wi-Fi.
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kTun);
  // Raising the TUN's interface metric hands it back.
  MIB_IPINTERFACE_ROW row;
  row.Family = AF_INET;
  row.InterfaceIndex = kTun;
  // Reads the current row first, so that the set call changes the metric and writes the other
  // settings back as they were.
  ASSERT_EQ(GetIpInterfaceEntry(&row), 0u);
  // Windows expects this field to be zero when an IPv4 interface row is set, whatever the read
  // returned.
  row.SitePrefixLength = 0;
  // The TUN now totals 10 + 50 = 60, above the Wi-Fi's 35.
  row.Metric = 50;
  ASSERT_EQ(SetIpInterfaceEntry(row), 0u);
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kWifi);
}

TEST_F(BestRouteTest, AnInterfaceThatIsDownCarriesNothing) {
  ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/0", .next_hop = "172.19.0.2", .index = kTun}),
            0u);
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kTun);
  // The TUN's route is not deleted here; it is passed over because its interface is down.
  ASSERT_EQ(sim::SetAdapterOperStatus(kTun, IfOperStatusDown), 0u);
  EXPECT_EQ(BestIndex({216, 239, 35, 0}), kWifi);
  ASSERT_EQ(sim::SetAdapterOperStatus(kWifi, IfOperStatusDown), 0u);
  // The Ethernet is still up, but its routes do not cover this destination, so nothing is left to
  // carry it.
  EXPECT_EQ(GetBestInterfaceEx(V4({216, 239, 35, 0})).error, ERROR_NETWORK_UNREACHABLE);
  EXPECT_EQ(GetBestRoute2(nullptr, 0, nullptr, V4({216, 239, 35, 0}), 0).error,
            ERROR_NETWORK_UNREACHABLE);
}

TEST_F(BestRouteTest, ARouteLimitedToOneInterface) {
  ASSERT_EQ(
      sim::AddRoute(
          {.destination = "0.0.0.0/0", .next_hop = "172.19.0.2", .index = kTun, .metric = 100}),
      0u);
  // Without the limit the Wi-Fi would win, 35 against 100 + 1 = 101. The interface argument leaves
  // only the TUN's routes to choose from.
  auto on_tun = GetBestRoute2(nullptr, kTun, nullptr, V4({216, 239, 35, 0}), 0);
  ASSERT_EQ(on_tun.error, 0u);
  EXPECT_EQ(on_tun.value.BestRoute.InterfaceIndex, kTun);
  EXPECT_EQ(on_tun.value.BestSourceAddress.sin_addr, (std::array<std::uint8_t, 4>{172, 19, 0, 1}));
  // An interface that exists but has no matching route is unreachable; an index that names no
  // interface, as below, is not found.
  EXPECT_EQ(GetBestRoute2(nullptr, kEthernet, nullptr, V4({216, 239, 35, 0}), 0).error,
            ERROR_NETWORK_UNREACHABLE);
  EXPECT_EQ(GetBestRoute2(nullptr, 99, nullptr, V4({216, 239, 35, 0}), 0).error, ERROR_NOT_FOUND);
  // Left without an address family, which is refused before any route is considered.
  SOCKADDR_INET nowhere;
  EXPECT_EQ(GetBestInterfaceEx(nowhere).error, ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
