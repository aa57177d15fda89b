// The user's two actions in a ready gateway session: the address walk to
// its end without wrapping, the detection over every address shown, and
// both refused outside a ready session.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "wifi/gateway/candidate_pool.h"
#include "winnet/gateway/gateway_error.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/arp_testing.h"

namespace vx::wifi::testing {
namespace {

// Puts the controller straight into a ready gateway session, without a connect, and then calls
// ChangeGatewayIP and DetectGatewayDevices on it. The candidates are an ordered list whose first
// address is already shown; a change shows the next one and adds it to the issued addresses. A
// detection asks the issued addresses over ARP and writes its result into the Status. The LAN
// below names the simulated laptop's own interface, because a probe on an interface that is not up
// fails.
const winnet::GatewayPreflight kLan{.physical_if_index = kLanIndex,
                                    .physical_guid = "{G}",
                                    .local_ipv4 = "192.168.1.23",
                                    .prefix_length = 24,
                                    .default_gateway = "192.168.1.1",
                                    .dns = "8.8.8.8",
                                    .interface_kind = "wifi",
                                    .network_profile = "public"};

// Keeps the order given, which is the order the addresses are shown in. The texts have to be valid
// addresses, since the parsed value is used directly.
std::vector<IpAddress> Addresses(std::initializer_list<const char*> texts) {
  std::vector<IpAddress> out;
  for (const char* t : texts) out.push_back(*IpAddress::Parse(t));
  return out;
}

class GatewayUserActionsTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    Start(TestOptions());
  }
  // Needs at least one candidate to show. It can be called again on the same controller to replace
  // the session.
  void Ready(const std::vector<IpAddress>& candidates) {
    ControllerTestPeer::SetReadyGatewaySession(*ctl_, kLan, candidates);
  }
};

TEST_F(GatewayUserActionsTest, ChangingTheAddressWalksToTheEndWithoutWrapping) {
  Ready(Addresses({"192.168.1.212", "192.168.1.79", "192.168.1.200"}));
  // The first address is on show from the start, so the first change leads to 2 of 3 and the
  // second to 3 of 3.
  for (int shown = 2; shown <= 3; ++shown) {
    ASSERT_FALSE(ctl_->ChangeGatewayIP());
    const GatewaySetupStatus setup = ctl_->Status().gateway_setup;
    EXPECT_EQ(setup.candidate_index, shown);
    EXPECT_EQ(setup.candidate_count, 3);
    EXPECT_EQ(setup.subnet_mask, "255.255.255.0");
    EXPECT_EQ(setup.detection_state, "ready");
  }
  const Status before = ctl_->Status();
  EXPECT_EQ(before.gateway_setup.ip_address, "192.168.1.200");
  const Error end = ctl_->ChangeGatewayIP();
  EXPECT_TRUE(Is(end, GatewayCandidatesExhausted())) << end.text();
  EXPECT_EQ(end.text(), "gateway candidate addresses exhausted");
  EXPECT_EQ(ctl_->Status().gateway_setup, before.gateway_setup);
  // Each address shown is listed once, in order, and the failed change added none.
  EXPECT_EQ(Ipv4Texts(ControllerTestPeer::GatewayIssued(*ctl_)),
            (std::vector<std::string>{"192.168.1.212", "192.168.1.79", "192.168.1.200"}));
}

TEST_F(GatewayUserActionsTest, DetectionCountsTheDistinctAnswersOfEveryAddressShown) {
  Ready(Addresses({"192.168.1.212", "192.168.1.79", "192.168.1.200"}));
  // No ARP answer is set yet. Finding nobody is a result and not a failure: the call succeeds, and
  // the step is the one for a session ready for setup.
  ASSERT_FALSE(ctl_->DetectGatewayDevices());
  Status s = ctl_->Status();
  EXPECT_EQ(s.step, "gateway_ready_for_setup");
  EXPECT_EQ(s.gateway_setup.detection_state, "not_found");
  EXPECT_EQ(s.gateway_setup.device_count, 0);
  EXPECT_FALSE(s.gateway_setup.l2_observed);

  // The device kept the first address; another took the second one once
  // it was shown; the third was never shown and is not asked.
  ASSERT_FALSE(ctl_->ChangeGatewayIP());
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.212"));
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.79"));
  // This answer is the trap: if detection asked all candidates instead of those shown, the count
  // would be 3 and not 2.
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.200"));
  ASSERT_FALSE(ctl_->DetectGatewayDevices());
  s = ctl_->Status();
  EXPECT_EQ(s.step, "gateway_device_observed");
  EXPECT_EQ(s.gateway_setup.detection_state, "observed");
  EXPECT_EQ(s.gateway_setup.device_count, 2);
  EXPECT_TRUE(s.gateway_setup.l2_observed);
  // An ARP answer proves only that a device is there on the link, so the layer 3 flag stays false.
  EXPECT_FALSE(s.gateway_setup.l3_verified);
  EXPECT_EQ(s.clients, 2);

  // The next address leaves the count as it was.
  ASSERT_FALSE(ctl_->ChangeGatewayIP());
  EXPECT_EQ(ctl_->Status().gateway_setup.device_count, 2);
}

TEST_F(GatewayUserActionsTest, StatusShowsTheDetectionWhileItsProbeRuns) {
  Ready(Addresses({"192.168.1.212"}));
  // Holding the ARP call keeps the detection in its middle state; without it the probe could end
  // before the Status is read.
  win::sim::InjectFault({.function = "SendARP", .argument = "192.168.1.212", .hold = true});
  // The detection blocks its caller, so it runs on a thread of its own while the test reads the
  // Status.
  std::jthread detect([&] { EXPECT_FALSE(ctl_->DetectGatewayDevices()); });
  ASSERT_TRUE(win::sim::WaitForHeldCalls("SendARP", 1, std::chrono::seconds(20)));
  const Status during = ctl_->Status();
  EXPECT_EQ(during.step, "gateway_detecting");
  EXPECT_EQ(during.gateway_setup.detection_state, "detecting");
  // Has to come before the end of the scope, where the jthread joins: with the call still held,
  // that join would not return.
  win::sim::ReleaseHeldCalls("SendARP");
}

TEST_F(GatewayUserActionsTest, AFailedProbeShowsAnErrorAndKeepsTheSession) {
  winnet::GatewayPreflight gone = kLan;
  gone.physical_if_index = 99;  // no such interface: it is not up
  ControllerTestPeer::SetReadyGatewaySession(*ctl_, gone, Addresses({"192.168.1.212"}));
  const GatewaySetupStatus before = ctl_->Status().gateway_setup;
  const Error err = ctl_->DetectGatewayDevices();
  EXPECT_EQ(winnet::GatewayCodeOf(err), winnet::kGatewayCandidateProbeFailed) << err.text();
  const Status s = ctl_->Status();
  EXPECT_EQ(s.step, "gateway_ready_for_setup");
  // Starts from the setup before the probe and changes one word, so the address, the position in
  // the list and the readiness must all have been kept.
  GatewaySetupStatus expected = before;
  expected.detection_state = "error";
  EXPECT_EQ(s.gateway_setup, expected);
}

TEST_F(GatewayUserActionsTest, OutsideAReadyGatewaySessionBothRefuseAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> session;
  };
  const Case cases[] = {
      {"off", [](Controller&) {}},
      {"on in hotspot mode",
       [](Controller& c) {
         // The state is "on" here, so it is the hotspot mode that has to cause the refusal.
         ControllerTestPeer::Edit(c, [](Controller& x) {
           ControllerTestPeer::Record(x).state = kStateOn;
           ControllerTestPeer::ActiveMode(x) = ConnectionMode(kModeHotspot);
         });
       }},
      {"gateway, still preparing",
       [](Controller& c) {
         ControllerTestPeer::SetReadyGatewaySession(c, kLan,
                                                    Addresses({"192.168.1.212", "192.168.1.79"}));
         // This row and the next start from a ready session and take away one condition each, so
         // the refusal can only come from that one. The second candidate rules out an exhausted
         // list as the cause.
         ControllerTestPeer::Edit(
             c, [](Controller& x) { ControllerTestPeer::Record(x).state = kStateStarting; });
       }},
      {"gateway, not ready for setup",
       [](Controller& c) {
         ControllerTestPeer::SetReadyGatewaySession(c, kLan,
                                                    Addresses({"192.168.1.212", "192.168.1.79"}));
         ControllerTestPeer::Edit(c, [](Controller& x) {
           ControllerTestPeer::Record(x).gateway_setup.setup_ready = false;
         });
       }},
  };
  // With an answer waiting, a detection that ran in spite of the refusal would find a device and
  // change the Status.
  ASSERT_TRUE(win::sim::SetArpAnswer("192.168.1.212"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(TestOptions());
    c.session(*ctl_);
    const Status before = ctl_->Status();
    // Both calls are made, in this order, before the first error is checked.
    for (const Error& err : {ctl_->ChangeGatewayIP(), ctl_->DetectGatewayDevices()}) {
      EXPECT_EQ(err.text(), "非热点模式尚未准备完成");
    }
    Status after = ctl_->Status();
    // The engine part may differ between two readings, so it is taken out of the comparison.
    after.engine = before.engine;
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace vx::wifi::testing
