// The gateway fallback preflight: what a pass leaves for the bring-up, the
// Wi-Fi state its events report, and a controller without gateway side.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "wifi/support/manager_without_gateway.h"
#include "win/sim/netlist/netlist_testing.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using Words = IPv6EventWords;

// Drives the preflight in two ways: directly through ControllerTestPeer::PreflightGatewayFallback,
// and through Up(), where the scripted bring_up fails at "hotspot_start" and so asks for the
// fallback. The checks read what is left behind: the preflight kept on the controller, the Status,
// and the gateway_ipv6_preflight events folded into one IPv6EventWords value. Start has to come
// first, because the scripted steps and IPv6Events all go through ctl_.
class GatewayFallbackPreflightTest : public GatewayTest {};

TEST_F(GatewayFallbackPreflightTest, APassWithoutAReasonLeavesItsPreflightForTheBringUp) {
  Start(HotspotFailureOptions());
  // An Error is true when it holds a failure, so ASSERT_FALSE means the preflight passed. The
  // empty reason is what sets this pass apart from one that follows a failed hotspot.
  ASSERT_FALSE(ControllerTestPeer::PreflightGatewayFallback(*ctl_, "", "absent"));
  const auto primed = ControllerTestPeer::PrimedGatewayPreflight(*ctl_);
  ASSERT_TRUE(primed);
  EXPECT_EQ(primed->physical_if_index, kLanIndex);
  EXPECT_EQ(primed->local_ipv4, "192.168.1.23");
  EXPECT_EQ(primed->default_gateway, "192.168.1.1");
  EXPECT_EQ(primed->prefix_length, 24);
  EXPECT_EQ(primed->dns, "8.8.8.8");
  EXPECT_FALSE(primed->Validate());
  ASSERT_EQ(IPv6Events().size(), 1u);
  EXPECT_EQ(WordsOf(IPv6Events()[0]), (Words{"ok", "", 0, "safe", "absent", "offered", false}));
  // A pass finds no risk, so no change subscription may stay open after it.
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
}

TEST_F(GatewayFallbackPreflightTest, APassAfterAHotspotFailureOffersAndPrimesNothing) {
  Start(HotspotFailureOptions());
  // Up() still returns the hotspot's error although the preflight passed; the offer shows only in
  // the Status.
  ASSERT_TRUE(ctl_->Up());
  const Status s = ctl_->Status();
  EXPECT_EQ(s.state, "fallback_offer");
  EXPECT_EQ(s.fallback, (FallbackStatus{.offered = true, .reason_code = "hotspot_start"}));
  EXPECT_FALSE(ControllerTestPeer::PrimedGatewayPreflight(*ctl_));
  ASSERT_EQ(IPv6Events().size(), 1u);
  EXPECT_EQ(WordsOf(IPv6Events()[0]), (Words{"ok", "", 0, "safe", "present", "offered", false}));
}

// A state the connect could not tell is probed afresh when the risk is
// armed, and reported as given by any other failure.
TEST_F(GatewayFallbackPreflightTest, AnUnknownWiFiStateIsProbedOnlyWhenTheRiskIsArmed) {
  struct Case {
    const char* name;
    std::function<void(const win::sim::Laptop&)> network;
    bool probe_fails;
    Words event;
  };
  const Case cases[] = {
      {"the risk, a Wi-Fi adapter found",
       [](const auto&) { AddIPv6DefaultRoute(); },
       false,
       {"fail", "gateway_ipv6_bypass_risk", 0, "risk", "present", "hotspot_repair", false}},
      {"the risk, the probe failing",
       [](const auto&) { AddIPv6DefaultRoute(); },
       true,
       {"fail", "gateway_ipv6_bypass_risk", 0, "risk", "unknown", "fail_closed", false}},
      {"a domain network",
       [](const win::sim::Laptop& l) {
         // No IPv6 route is added here. The network category fails the pass, so the IPv6 state is
         // reported as "unavailable" and the unknown Wi-Fi state goes out without a probe.
         ASSERT_EQ(win::sim::SetNetworkCategory(l.wifi.guid, 2), 0u);
       },
       false,
       {"fail", "gateway_enterprise_network_unsupported", 0, "unavailable", "unknown",
        "fail_closed", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own machine, so a route or category set by one row cannot reach the next.
    vx::testing::ScopedSimMachine machine;
    const win::sim::Laptop laptop = win::sim::MakeLaptop();
    c.network(laptop);
    Options o = HotspotFailureOptions();
    // The hardware probe could not finish: the attempt goes on, Wi-Fi unknown.
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{.error = MakeError("GetAdaptersAddresses: boom")};
    };
    if (c.probe_fails) {
      // This is the second probe, run when the risk is armed. Left alone it finds the laptop's
      // adapter and turns "unknown" into "present" with "hotspot_repair"; failing, it leaves
      // "unknown" and the decision becomes "fail_closed".
      o.seams.gateway_wifi_probe = [] {
        return Result<winnet::WiFiHardwareInventory>(MakeError("probe failed"));
      };
    }
    Start(std::move(o));
    EXPECT_TRUE(ctl_->Up());
    auto events = IPv6Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(WordsOf(events[0]), c.event);
    // The controller goes before the row's machine does, since an armed risk may have left a
    // watcher that still uses it.
    owned_.reset();
  }
}

TEST_F(GatewayFallbackPreflightTest, WithoutAGatewaySideItFailsAtOnce) {
  Options o = HotspotFailureOptions();
  o.seams.network = std::make_shared<ManagerWithoutGateway>(winnet::New());
  Start(std::move(o));
  const Error err = ControllerTestPeer::PreflightGatewayFallback(*ctl_, "hotspot_start", "present");
  EXPECT_EQ(winnet::GatewayCodeOf(err), winnet::kGatewayAdapterUnsupported);
  // Neither an event nor a subscription: the refusal comes before the IPv6 check begins.
  EXPECT_TRUE(IPv6Events().empty());
  EXPECT_EQ(subscriptions_, 0);
}

}  // namespace
}  // namespace vx::wifi::testing
