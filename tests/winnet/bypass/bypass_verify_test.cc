// The proofs of the bypass router and of a destination's route, read from
// the simulated machine: each flag of the VXERR line, the collected probe
// errors, and a route leaving through the TUN or not.
#include "winnet/bypass/bypass_verify.h"

#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "winnet/bypass/bypass_fixture.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {
namespace {

using testing::kHotspot;
using testing::kTun;

// The passing state is built by hand through the native setters, not by running the router's
// setup, so a test can change one piece and read the verdict on that piece alone.
class BypassVerifyTest : public testing::BypassRouterTest {
 protected:
  // The router's state, set by hand.
  void SetUpRouter() {
    // Forwarding is needed on both adapters, since hs_forward and tun_forward are reported
    // separately.
    ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kHotspot, true));
    ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kTun, true));
    // False turns the automatic metric off and 1 is the manual value; metric1 needs this, as the
    // automatic case below shows.
    ASSERT_FALSE(SetIPv4InterfaceMetricNative(kTun, false, 1));
    ASSERT_EQ(win::sim::AddAddress(kHotspot, {.address = "192.168.137.1"}), 0u);
  }
  // The whole verdict as text: empty when the verifier returns no error, otherwise its VXERR line
  // with the cause in brackets.
  std::string Verify() {
    return VerifyBypassRouterContext(Context::Background(), kHotspot, kTun).text();
  }
};

TEST_F(BypassVerifyTest, EveryFlagInPlacePasses) {
  SetUpRouter();
  // No case below touches the IPv6 binding, yet every line there shows v6off=False, so that flag
  // is False here as well: it is reported but does not fail the check.
  EXPECT_EQ(Verify(), "");
}

TEST_F(BypassVerifyTest, EachMissingPieceShowsInTheLine) {
  struct Case {
    const char* what;
    // The laptop is passed in so that a case can reach adapters other than the hotspot and the TUN
    // by their index.
    std::function<void(const win::sim::Laptop&)> spoil;
    const char* line;
  };
  const Case cases[] = {
      {"automatic TUN metric",
       [](const win::sim::Laptop&) { ASSERT_FALSE(SetIPv4InterfaceMetricNative(kTun, true, 0)); },
       "VXERR hsup=True tunup=True ip=True route=True hs_forward=True tun_forward=True "
       "metric1=False v6off=False"},
      {"hotspot forwarding off",
       [](const win::sim::Laptop&) {
         ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kHotspot, false));
       },
       "VXERR hsup=True tunup=True ip=True route=True hs_forward=False tun_forward=True "
       "metric1=True v6off=False"},
      {"192.168.137.1 on a second adapter too",
       [](const win::sim::Laptop& l) {
         // One extra address drops two flags: the gateway address must sit on the hotspot alone,
         // and route goes False along with ip.
         ASSERT_EQ(win::sim::AddAddress(l.ethernet.index, {.address = "192.168.137.1"}), 0u);
       },
       "VXERR hsup=True tunup=True ip=False route=False hs_forward=True tun_forward=True "
       "metric1=True v6off=False"},
      {"the route also elsewhere",
       [](const win::sim::Laptop& l) {
         // The hotspot keeps its own route here; a second route for the same prefix on the Wi-Fi
         // is enough to turn route False, while ip stays True.
         ASSERT_EQ(win::sim::AddRoute({.destination = "192.168.137.0/24", .index = l.wifi.index}),
                   0u);
       },
       "VXERR hsup=True tunup=True ip=True route=False hs_forward=True tun_forward=True "
       "metric1=True v6off=False"},
      {"the TUN down",
       [](const win::sim::Laptop&) {
         ASSERT_EQ(win::sim::SetAdapterOperStatus(kTun, win::IfOperStatusDown), 0u);
       },
       "VXERR hsup=True tunup=False ip=True route=True hs_forward=True tun_forward=True "
       "metric1=True v6off=False"},
  };
  for (const Case& c : cases) {
    // Each case gets its own machine, so one spoiled piece cannot leak into the next. The order
    // matters: the machine first, then the fixture's SetUp on it, then the good state, and the
    // spoiling last.
    vx::testing::ScopedSimMachine machine;
    SetUp();
    SetUpRouter();
    c.spoil(laptop_);
    // hs=20 and tun=30 are kHotspot and kTun. The cause reads "native invariant mismatch" because
    // every probe worked and only a value was wrong; a failed probe puts its own error there
    // instead.
    EXPECT_EQ(Verify(), "VerifyBypassRouter(hs=20 tun=30): " + std::string(c.line) +
                            " (err=native invariant mismatch)")
        << c.what;
  }
}

TEST_F(BypassVerifyTest, ProbeErrorsAreCollectedInOrder) {
  SetUpRouter();
  // The argument limits the fault to the TUN's row, so hs_forward stays True. Both tun_forward and
  // metric1 are read from that row and fall together.
  win::sim::InjectFault(
      {.function = "GetIpInterfaceEntry", .argument = "30", .error = win::ERROR_ACCESS_DENIED});
  win::sim::InjectFault({.function = "GetIpForwardTable2", .error = win::ERROR_ACCESS_DENIED});
  // A failed probe does not stop the others: hsup, tunup and ip are still proved, and the two
  // errors are joined by a newline, the route's before the TUN's.
  EXPECT_EQ(Verify(),
            "VerifyBypassRouter(hs=20 tun=30): VXERR hsup=True tunup=True ip=True route=False "
            "hs_forward=True tun_forward=False metric1=False v6off=False (err=GetIpForwardTable2 "
            "hotspot route: Access is denied.\nGetIpInterfaceEntry tun: Access is denied.)");
}

TEST_F(BypassVerifyTest, TheDestinationRouteMustLeaveThroughTheTun) {
  // The laptop's default route is the Wi-Fi's.
  Error physical = VerifyDestinationRouteContext(Context::Background(), "216.239.35.0", kTun);
  // The error names both sides: 30 is the TUN that was asked for, 12 the Wi-Fi interface that the
  // default route really picks.
  EXPECT_EQ(physical.text(),
            "VerifyDestinationRoute(tun=30): VXERR destination_route expected=30 "
            "actual=12 next_hop_present=True (err=native invariant mismatch)");
  ASSERT_EQ(win::sim::AddRoute({.destination = "0.0.0.0/1", .index = kTun}), 0u);
  ASSERT_EQ(win::sim::AddRoute({.destination = "128.0.0.0/1", .index = kTun}), 0u);
  EXPECT_FALSE(VerifyDestinationRouteContext(Context::Background(), "216.239.35.0", kTun));
}

TEST_F(BypassVerifyTest, OnlyALiteralIPv4DestinationAndATunIndex) {
  // With the adapter listing broken, a check that went to the system first could show another
  // error; the exact texts below prove that the arguments are judged beforehand.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  struct Case {
    const char* destination;
    std::uint32_t tun;
    const char* error;
  };
  // An IPv4-mapped IPv6 address is refused although it holds an IPv4 one, and a host name is
  // refused, not resolved.
  const Case cases[] = {
      {"::ffff:216.239.35.0", kTun, "VerifyDestinationRoute: invalid literal IPv4 destination"},
      {"time.example", kTun, "VerifyDestinationRoute: invalid literal IPv4 destination"},
      {"2001:db8::1", kTun, "VerifyDestinationRoute: invalid literal IPv4 destination"},
      {"216.239.35.0", 0, "VerifyDestinationRoute: invalid TUN interface index 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyDestinationRouteContext(Context::Background(), c.destination, c.tun).text(),
              c.error);
  }
}

}  // namespace
}  // namespace vx::winnet
