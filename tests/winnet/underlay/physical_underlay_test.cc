// The whole resolution on a simulated laptop: the Wi-Fi adapter is found
// behind a VPN that holds the default route, and every failure comes back
// as the one underlay error.
#include "winnet/underlay/physical_underlay.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;
using testing::WireGuardSpec;

// Both halves of the result are checked by these tests: the interface that was picked, and the
// route through it. The fixture sets up no adapters here, so each test builds the machine it needs
// before it resolves.
class ResolvePhysicalUnderlayTest : public vx::testing::SimMachineTest {};

TEST_F(ResolvePhysicalUnderlayTest, FindsTheWifiAdapterAndItsGateway) {
  win::sim::Laptop laptop = win::sim::MakeLaptop();
  for (const char* endpoint : {"203.0.113.7", "::ffff:203.0.113.7"}) {
    auto selected = ResolvePhysicalUnderlay(Context(), Ip(endpoint));
    ASSERT_TRUE(selected.ok()) << endpoint << ": " << selected.error().text();
    EXPECT_EQ(selected->endpoint, Ip("203.0.113.7"));
    EXPECT_EQ(selected->iface.if_index, laptop.wifi.index);
    EXPECT_EQ(selected->iface.luid, laptop.wifi.luid.Value);
    EXPECT_EQ(selected->iface.guid, laptop.wifi.adapter_name);
    EXPECT_EQ(selected->route.next_hop, Ip("192.168.1.1"));
  }
}

TEST_F(ResolvePhysicalUnderlayTest, LooksPastAVpnHoldingTheBestRoute) {
  win::sim::Laptop laptop = win::sim::MakeLaptop();
  win::sim::AddAdapter(WireGuardSpec(20));
  ASSERT_EQ(win::sim::AddRoute({.destination = "0.0.0.0/1", .index = 20}), 0u);
  ASSERT_EQ(win::sim::AddRoute({.destination = "128.0.0.0/1", .index = 20}), 0u);
  // Proves the premise: Windows' own answer is the tunnel, so a resolver that simply took the best
  // route would fail the checks below.
  auto best = CollectGlobalBestRoute(Ip("203.0.113.7"));
  ASSERT_TRUE(best.ok());
  ASSERT_EQ(best->if_index, 20u);

  auto selected = ResolvePhysicalUnderlay(Context(), Ip("203.0.113.7"));
  ASSERT_TRUE(selected.ok()) << selected.error().text();
  EXPECT_EQ(selected->iface.if_index, laptop.wifi.index);
  EXPECT_EQ(selected->route.next_hop, Ip("192.168.1.1"));
}

TEST_F(ResolvePhysicalUnderlayTest, OnlyAVirtualSwitchRouteIsRejectedAndCounted) {
  win::sim::AddAdapter({.friendly_name = "vEthernet (External)",
                        .description = "hyper-V Virtual Ethernet Adapter",
                        .index = 31,
                        .addresses = {{.address = "172.20.0.5", .prefix_length = 20}},
                        .gateways = {"172.20.0.1"}});
  auto selected = ResolvePhysicalUnderlay(Context(), Ip("203.0.113.7"));
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(PhysicalUnderlayCodeOf(selected.error()), "physical_underlay_unavailable");
  // Collection worked and the only candidate was turned down, so there is no underlying error to
  // carry; the diagnostics explain the refusal instead.
  EXPECT_FALSE(selected.error().cause());
  auto d = PhysicalUnderlayDiagnosticsOf(selected.error());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->candidate_count, 1);
  EXPECT_TRUE(d->best_rejected);
  EXPECT_EQ(d->rejections.at("virtual_interface"), 1);
}

TEST_F(ResolvePhysicalUnderlayTest, CollectionFailureIsTheCauseWithEmptyDiagnostics) {
  win::sim::MakeLaptop();
  // The simulated laptop has no way to reach this IPv6 address, so the lookup fails before any
  // candidate is judged.
  auto selected = ResolvePhysicalUnderlay(Context(), Ip("2001:db8::7"));
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.error().text(), "physical_underlay_unavailable");
  EXPECT_TRUE(selected.error().cause().text().starts_with("GetBestInterfaceEx: "));
  EXPECT_EQ(FindWin32(selected.error()), win::ERROR_NETWORK_UNREACHABLE);
  // Compares an optional with a value, so the diagnostics must be present and hold their defaults;
  // an absent record would not be equal.
  EXPECT_EQ(PhysicalUnderlayDiagnosticsOf(selected.error()), PhysicalUnderlayDiagnostics{});
}

TEST_F(ResolvePhysicalUnderlayTest, EndedContextIsTheCause) {
  win::sim::MakeLaptop();
  // The same laptop and endpoint resolve under a live context, so the cancellation alone causes
  // this failure.
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto selected = ResolvePhysicalUnderlay(ctx, Ip("203.0.113.7"));
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(PhysicalUnderlayCodeOf(selected.error()), "physical_underlay_unavailable");
  EXPECT_TRUE(Is(selected.error().cause(), ContextCanceled()));
}

}  // namespace
}  // namespace vx::winnet
