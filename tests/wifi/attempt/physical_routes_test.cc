// The physical routes of an attempt's endpoints on the machine: through the
// gateway or on-link, and a failure that asks for its route snapshot with
// the underlay's diagnostics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "wifi/attempt/engine_preparation.h"
#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Resolves endpoints to physical routes on simulated machines and checks the route_snapshot event
// that a failure leaves behind. The controller tests set up the adapters, make a controller with a
// stubbed capture and call ResolveModernRoutes through the test peer; success leaves no event,
// failure exactly one. The last test needs no machine and reduces an endpoint set to its distinct
// addresses.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

class PhysicalRoutesTest : public ControllerTest {
 protected:
  Options RouteOptions() {
    Options o = TestOptions();
    // An empty capture is enough here, because the tests look at the fields the failure adds and
    // not at the captured routes.
    o.seams.capture_route_snapshot = [](const Context&, winnet::Manager*) {
      return winnet::RouteSnapshotCapture{};
    };
    return o;
  }
  // Waits for the first event, then expects it to be the sole one. With no event it returns an
  // empty one, so a failing test goes on without indexing an empty list.
  static telemetry::Event OneSnapshot(const Controller& c) {
    EXPECT_TRUE(telemetry::Eventually([&] { return !EventsOf(c, "route_snapshot").empty(); }));
    std::vector<telemetry::Event> events = EventsOf(c, "route_snapshot");
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? telemetry::Event{} : events[0];
  }
};

TEST_F(PhysicalRoutesTest, EachEndpointTakesItsPhysicalInterfaceAndNextHop) {
  const win::sim::Laptop laptop = win::sim::MakeLaptop();
  auto c = Make(RouteOptions());
  // Both endpoints go in one call and the routes come back in the same order, each with its own
  // interface: the first on Wi-Fi, the second on Ethernet.
  auto routes =
      ControllerTestPeer::ResolveModernRoutes(*c, Context(), {Ip("203.0.113.10"), Ip("10.0.0.9")});
  ASSERT_TRUE(routes.ok()) << routes.error().text();
  ASSERT_EQ(routes->size(), 2u);
  const modernhotspot::PhysicalRoute& far = (*routes)[0];
  EXPECT_EQ(far.endpoint, Ip("203.0.113.10"));
  EXPECT_EQ(far.interface_index, laptop.wifi.index);
  EXPECT_EQ(far.interface_luid, laptop.wifi.luid.Value);
  // Windows names the adapter by its braced GUID.
  EXPECT_EQ(ToLowerAscii(far.interface_guid), ToLowerAscii("{" + laptop.wifi.guid + "}"));
  EXPECT_EQ(far.gateway, Ip("192.168.1.1"));
  // On the Ethernet's own network: an on-link route, accepted.
  const modernhotspot::PhysicalRoute& near = (*routes)[1];
  EXPECT_EQ(near.interface_index, laptop.ethernet.index);
  EXPECT_EQ(near.gateway, Ip("0.0.0.0"));
  EXPECT_TRUE(EventsOf(*c, "route_snapshot").empty());
}

TEST_F(PhysicalRoutesTest, NoEndpointIsAFailureWithASnapshotWithoutUnderlayFields) {
  win::sim::MakeLaptop();
  auto c = Make(RouteOptions());
  auto routes = ControllerTestPeer::ResolveModernRoutes(*c, Context(), {});
  ASSERT_FALSE(routes.ok());
  EXPECT_EQ(routes.error().text(), "配置没有可静态 pin 的代理 endpoint");
  const telemetry::Event e = OneSnapshot(*c);
  EXPECT_EQ(e.error_code, "physical_underlay_unavailable");
  EXPECT_EQ(e.extra["capture_phase"], "pre_start");
  // With no endpoint there is no underlay search to report on, so its fields must be absent and
  // not merely zero.
  EXPECT_FALSE(e.extra.contains("underlay_candidate_count"));
}

TEST_F(PhysicalRoutesTest, AnEndpointOnlyTheTunCarriesFailsWithTheUnderlaysDiagnostics) {
  // Nothing but a TUN with the split default routes.
  win::sim::AdapterSpec tun;
  tun.friendly_name = "vudud";
  tun.description = "Wintun Userspace Tunnel";
  // The virtual interface type and the cleared hardware flag keep this adapter from passing as a
  // physical one.
  tun.if_type = win::IF_TYPE_PROP_VIRTUAL;
  tun.hardware = false;
  tun.addresses = {{.address = "172.19.0.1", .prefix_length = 30}};
  const win::sim::AdapterIdentity made = win::sim::AddAdapter(tun);
  for (const char* split : {"0.0.0.0/1", "128.0.0.0/1"}) {
    ASSERT_EQ(win::sim::AddRoute({.destination = split, .index = made.index, .metric = 5}), 0u);
  }
  auto c = Make(RouteOptions());
  auto routes = ControllerTestPeer::ResolveModernRoutes(*c, Context(), {Ip("203.0.113.10")});
  ASSERT_FALSE(routes.ok());
  EXPECT_THAT(routes.error().text(), StartsWith("physical route unavailable: "));
  const telemetry::Event e = OneSnapshot(*c);
  EXPECT_EQ(e.error_code, "physical_underlay_unavailable");
  // A lower bound, so the test doesn't depend on which other interfaces are looked at.
  EXPECT_GE(e.extra["underlay_candidate_count"].get<int>(), 1);
  EXPECT_EQ(e.extra["underlay_fallback_used"], false);
  ASSERT_TRUE(e.extra.contains("underlay_reject_reasons")) << e.extra.dump();
  // The two lists run in parallel, the reason of an entry standing at the same position in the
  // other list. Equal sizes are asserted before the first entries are compared.
  ASSERT_EQ(e.extra["underlay_rejections"].size(), e.extra["underlay_reject_reasons"].size());
  EXPECT_EQ(e.extra["underlay_rejections"][0]["reason"], e.extra["underlay_reject_reasons"][0]);
}

TEST_F(PhysicalRoutesTest, AnEndedContextEndsTheResolution) {
  win::sim::MakeLaptop();
  auto c = Make(RouteOptions());
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before the call, so the resolution starts with an ended context. The error must
  // still be recognisable as a cancellation, while the snapshot carries the same code as the other
  // failures.
  cancel();
  auto routes = ControllerTestPeer::ResolveModernRoutes(*c, ctx, {Ip("203.0.113.10")});
  ASSERT_FALSE(routes.ok());
  EXPECT_TRUE(Is(routes.error(), ContextCanceled()));
  EXPECT_EQ(OneSnapshot(*c).error_code, "physical_underlay_unavailable");
}

TEST(ModernEndpointAddressesTest, OneAddressPerServerInTheSetsOrder) {
  const engine::EndpointSet set = engine::NewEndpointSet({
      {Ip("192.0.2.41"), 8388},
      {Ip("192.0.2.41"), 443},
      {Ip("192.0.2.9"), 80},
      {Ip("::ffff:192.0.2.9"), 81},
      {Ip("2001:db8::1"), 443},
  });
  EXPECT_THAT(ModernEndpointAddresses(set),
              ::testing::ElementsAre(Ip("192.0.2.9"), Ip("192.0.2.41"), Ip("2001:db8::1")));
  EXPECT_TRUE(ModernEndpointAddresses(engine::EndpointSet()).empty());
}

}  // namespace
}  // namespace vx::wifi::testing
