// The bypass router's 192.168.137.0/24 route: counted wherever it is, and
// created on the hotspot.
#include "winnet/ipv4/ipv4_routes.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::winnet {
namespace {

// Checks that the route count, the all_on_hotspot flag and the create call agree with the
// machine's forwarding table. Routes get there in three ways: by CreateBypassHotspotRouteNative,
// by adding one to the simulator directly, or by giving the interface an address. The state is
// then read for kHotspot: count covers every interface, while all_on_hotspot turns false once a
// matching route lies elsewhere. Both added adapters start without an address, so each test begins
// with no matching route.
constexpr std::uint32_t kHotspot = 21;
constexpr std::uint32_t kOther = 22;

class Ipv4RoutesTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    win::sim::MakeLaptop();
    // No address yet: no route comes with one.
    win::sim::AddAdapter({.friendly_name = "hotspot", .index = kHotspot, .hardware = false});
    win::sim::AddAdapter({.friendly_name = "leftover", .index = kOther, .hardware = false});
  }
  // The count of -1 after a failed read equals no expected count, so a failure cannot pass for "no
  // route".
  BypassHotspotRouteState State() {
    auto state = BypassHotspotRouteStateNative(Context(), kHotspot);
    EXPECT_TRUE(state.ok()) << state.error().text();
    return state.ok() ? *state : BypassHotspotRouteState{.count = -1};
  }
};

TEST_F(Ipv4RoutesTest, NoRouteIsZeroAndAllOnTheHotspot) {
  BypassHotspotRouteState s = State();
  EXPECT_EQ(s.count, 0);
  // With no routes the flag is true for want of a counterexample, so it says nothing about a route
  // being there unless count is looked at too.
  EXPECT_TRUE(s.all_on_hotspot);
}

TEST_F(Ipv4RoutesTest, CreatesTheOnLinkRouteOnTheHotspot) {
  ASSERT_TRUE(CreateBypassHotspotRouteNative(kHotspot).ok());
  BypassHotspotRouteState s = State();
  EXPECT_EQ(s.count, 1);
  EXPECT_TRUE(s.all_on_hotspot);

  auto table = win::GetIpForwardTable2(win::AF_INET);
  ASSERT_TRUE(table.ok());
  // The pointer leads into the table and is good only while table lives. The interface has no
  // address to bring routes of its own, so the row found is the created one.
  const win::MIB_IPFORWARD_ROW2* made = nullptr;
  for (const auto& row : table.value->Table) {
    if (row.InterfaceIndex == kHotspot) made = &row;
  }
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->DestinationPrefix.PrefixLength, 24);
  EXPECT_EQ(made->NextHop.si_family, win::AF_INET);
  // An all-zero next hop is what makes the route on-link: the destination is reached directly and
  // not through a gateway.
  EXPECT_EQ(made->NextHop.sin_addr, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(made->Metric, 0u);
  EXPECT_EQ(made->Protocol, win::MIB_IPPROTO_NETMGMT);
  EXPECT_EQ(made->Loopback, 0);
  EXPECT_EQ(made->AutoconfigureAddress, 0);
  EXPECT_EQ(made->Publish, 0);
  EXPECT_EQ(made->Immortal, 0);

  // Creating the route is not idempotent: a second call gives an error that a caller has to tell
  // apart from real failures.
  Error again = CreateBypassHotspotRouteNative(kHotspot);
  EXPECT_EQ(FindWin32(again), win::ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(FindWin32(CreateBypassHotspotRouteNative(99)), win::ERROR_NOT_FOUND);
}

TEST_F(Ipv4RoutesTest, CountsTheRouteOnAnyInterfaceAndOnlyThatPrefix) {
  // The /25 has the same network address and the /16 contains it, yet neither counts: address and
  // length must both match.
  ASSERT_EQ(win::sim::AddRoute({.destination = "192.168.137.0/25", .index = kHotspot}), 0u);
  ASSERT_EQ(win::sim::AddRoute({.destination = "192.168.0.0/16", .index = kHotspot}), 0u);
  EXPECT_EQ(State().count, 0);

  ASSERT_EQ(win::sim::AddRoute({.destination = "192.168.137.0/24", .index = kOther}), 0u);
  BypassHotspotRouteState s = State();
  EXPECT_EQ(s.count, 1);
  EXPECT_FALSE(s.all_on_hotspot);

  ASSERT_TRUE(CreateBypassHotspotRouteNative(kHotspot).ok());
  // One route on each adapter gives a count of 2. The one on the hotspot does not make up for the
  // one elsewhere, so the flag stays false.
  s = State();
  EXPECT_EQ(s.count, 2);
  EXPECT_FALSE(s.all_on_hotspot);
}

TEST_F(Ipv4RoutesTest, TheRouteAnAddressBringsCounts) {
  ASSERT_EQ(win::sim::AddAddress(kHotspot, {.address = "192.168.137.1", .prefix_length = 24}), 0u);
  BypassHotspotRouteState s = State();
  EXPECT_EQ(s.count, 1);
  EXPECT_TRUE(s.all_on_hotspot);
  // Creating one then finds it there.
  EXPECT_EQ(FindWin32(CreateBypassHotspotRouteNative(kHotspot)), win::ERROR_OBJECT_ALREADY_EXISTS);
}

TEST_F(Ipv4RoutesTest, ReadFailuresAndADoneContext) {
  win::sim::InjectFault({.function = "GetIpForwardTable2", .error = win::ERROR_NOT_SUPPORTED});
  auto failed = BypassHotspotRouteStateNative(Context(), kHotspot);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "The request is not supported.");

  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  // The table fault was spent on the read before, so the cancelled context is the only cause left
  // for this error.
  auto done = BypassHotspotRouteStateNative(ctx, kHotspot);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(Is(done.error(), ContextCanceled()));
}

}  // namespace
}  // namespace vx::winnet
