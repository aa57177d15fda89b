// The gateway bring-up up to the engine: its preflight step (a primed one
// or its own), the device addresses it leaves out, and the failures that
// end it before the engine is touched. The whole bring-up runs end to end
// in tests/wifi/e2e.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/up_error.h"
#include "gateway_fixture.h"
#include "wifi/gateway/candidate_pool.h"
#include "win/sim/core/testing.h"
#include "win/sim/netlist/netlist_testing.h"
#include "win/sim/network/arp_testing.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Words = IPv6EventWords;

// Drives the controller through Up or UpMode on a simulated laptop, with an engine preparation
// that fails every time, so a bring-up that passes its preflight still ends at a known point. The
// counters tell how far an attempt got, and on_step_ lets a test change the network or read the
// controller in the middle of one. Afterwards the tests compare the returned error, the status,
// the controller events and the IPv6 events, which have to agree about the same failure.
class GatewayBringUpTest : public GatewayTest {
 protected:
  // A gateway connect whose configuration fetch fails: the bring-up never
  // gets past its engine step. Subscriptions are counted; `on_step_` is
  // told each attempt step.
  Options BringUpOptions() {
    Options o = TestOptions();
    // Counts the call and then passes it on, so network changes still reach the controller; the
    // test that removes the IPv6 route depends on that.
    o.seams.gateway_network_subscribe = [this](const Context& ctx) {
      ++subscriptions_;
      return winnet::SubscribeNetworkChanges(ctx);
    };
    // The code put on this error is what later shows up as the status step "fetch_config" and as
    // the reason of the failed gateway_engine_prepare event.
    o.seams.attempt.prepare_engine = [this](const Context&) -> Result<ModernEnginePreparation> {
      ++prepares_;
      return engine::MakeUpError(engine::kCodeFetchConfig, MakeError("service unreachable"));
    };
    o.seams.attempt.down_engine = [this] {
      ++engine_downs_;
      return Error();
    };
    // The hook is looked up at each step, so a test may set on_step_ after Start. It has no lock,
    // so set it while no attempt is running.
    o.seams.attempt_step = [this](std::string_view step) {
      if (on_step_) on_step_(step);
    };
    return o;
  }

  // The pool of the laptop's LAN, as dotted texts.
  static std::vector<std::string> LaptopPool() {
    // These must stay the simulated laptop's own address, router and prefix length, since the
    // tests use this list to predict which addresses the bring-up will probe and offer. A refused
    // pool gives an empty list.
    auto pool = GatewayCandidatePool(*IpAddress::Parse("192.168.1.23"),
                                     *IpAddress::Parse("192.168.1.1"), 24, kGatewayCandidateMax);
    return pool.ok() ? Ipv4Texts(*pool) : std::vector<std::string>{};
  }

  // The controller events of `operation` after the first `skip` events,
  // each as "outcome reason".
  std::vector<std::string> OperationsOf(std::string_view operation, std::size_t skip = 0) const {
    // The skip counts controller events of every operation, not just the one asked for, so take it
    // from the full event list before the attempt.
    std::vector<std::string> out;
    const std::vector<std::string> lines = lines_.ControllerEvents();
    for (std::size_t i = skip; i < lines.size(); ++i) {
      const auto e = nlohmann::json::parse(lines[i]);
      if (e.value("operation", "") == operation) {
        // A missing reason reads as empty and the space stays, which is why a plain success is
        // matched as "ok " below.
        out.push_back(e.value("outcome", "") + " " + e.value("reason", ""));
      }
    }
    return out;
  }

  std::atomic<int> prepares_{0};
  std::atomic<int> engine_downs_{0};
  std::function<void(std::string_view)> on_step_;
};

TEST_F(GatewayBringUpTest, APrimedPreflightSkipsItsOwnAndTheSubscription) {
  Options o = BringUpOptions();
  // No Wi-Fi at all: the connect goes to gateway mode, whose fallback
  // preflight passes and is primed.
  o.seams.steps.modern_hardware_probe = [](const Context&) {
    return ModernHardwareProbeResult{.physical_count = 0, .winrt_count = 0};
  };
  Start(std::move(o));
  // A preflight of its own would now find the IPv6 risk.
  on_step_ = [](std::string_view step) {
    if (step == "gateway_recovery") AddIPv6DefaultRoute();
  };
  const Error err = ctl_->Up();
  EXPECT_THAT(err.text(), HasSubstr("非热点模式配置准备失败: "));
  EXPECT_EQ(prepares_, 1);
  // The one subscription belongs to the fallback preflight; a second would mean the bring-up had
  // made its own.
  EXPECT_EQ(subscriptions_, 1);
  ASSERT_EQ(IPv6Events().size(), 1u);
  // The only IPv6 event still says "safe" and "absent", as it was before the route was added.
  EXPECT_EQ(WordsOf(IPv6Events()[0]), (Words{"ok", "", 0, "safe", "absent", "offered", false}));
  EXPECT_FALSE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  EXPECT_THAT(OperationsOf("gateway_preflight"), ElementsAre("ok "));
  EXPECT_THAT(OperationsOf("gateway_engine_prepare"), ElementsAre("failed fetch_config"));
  const Status s = ctl_->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "fetch_config");
  EXPECT_EQ(s.gateway_setup, GatewaySetupStatus{});
}

TEST_F(GatewayBringUpTest, APrimedPreflightIsStillValidated) {
  Start(BringUpOptions());
  winnet::GatewayPreflight odd{.physical_if_index = kLanIndex,
                               .physical_guid = "{G}",
                               .local_ipv4 = "192.168.1.23",
                               .prefix_length = 24,
                               .default_gateway = "192.168.1.1",
                               .dns = "1.1.1.1",
                               .interface_kind = "wifi",
                               .network_profile = "public"};
  // Primed once the attempt has begun, as the fallback preflight would.
  on_step_ = [&](std::string_view step) {
    if (step == "attempt_start") ControllerTestPeer::PrimeGatewayPreflight(*ctl_, odd);
  };
  const Error err = ctl_->UpMode("gateway");
  EXPECT_THAT(err.text(), HasSubstr("非热点模式预检结果无效: "));
  EXPECT_EQ(winnet::GatewayCodeOf(err), winnet::kGatewayAdapterUnsupported);
  EXPECT_EQ(winnet::GatewayStageOf(err), "validate_input");
  // The error carries the refused preflight back unchanged. The zero counts below show that
  // validation comes before both the subscription and the engine, and it leaves no
  // gateway_preflight event.
  EXPECT_EQ(winnet::GatewayPreflightOf(err), odd);
  EXPECT_EQ(subscriptions_, 0);
  EXPECT_EQ(prepares_, 0);
  EXPECT_THAT(OperationsOf("gateway_preflight"), ::testing::IsEmpty());
  EXPECT_EQ(ctl_->Status().error_code, winnet::kGatewayAdapterUnsupported);
}

TEST_F(GatewayBringUpTest, AnsweringAddressesAreLeftOutOfTheSetupShownWhileItRuns) {
  const std::vector<std::string> pool = LaptopPool();
  ASSERT_EQ(pool.size(), 16u);
  // The first two of the 16 candidates now answer ARP, so 14 remain and pool[2] becomes the first
  // one free.
  ASSERT_TRUE(win::sim::SetArpAnswer(pool[0]));
  ASSERT_TRUE(win::sim::SetArpAnswer(pool[1]));
  Start(BringUpOptions());
  GatewaySetupStatus during;
  std::vector<IpAddress> issued;
  on_step_ = [&](std::string_view step) {
    // The setup has to be read during this step, because the failure that follows clears it before
    // UpMode returns.
    if (step != "fetch_config") return;
    during = ctl_->Status().gateway_setup;
    issued = ControllerTestPeer::GatewayIssued(*ctl_);
  };
  // An Error tests true when it holds a failure, so this expects the bring-up to fail.
  EXPECT_TRUE(ctl_->UpMode("gateway"));
  EXPECT_EQ(during, (GatewaySetupStatus{.setup_ready = false,
                                        .ip_address = pool[2],
                                        .prefix_length = 24,
                                        .subnet_mask = "255.255.255.0",
                                        .default_gateway = "192.168.1.23",
                                        .dns = "8.8.8.8",
                                        .candidate_index = 1,
                                        .candidate_count = 14,
                                        .detection_state = "preparing"}));
  EXPECT_THAT(Ipv4Texts(issued), ElementsAre(pool[2]));
  // The failure's teardown took the session's values away.
  EXPECT_EQ(ctl_->Status().gateway_setup, GatewaySetupStatus{});
  EXPECT_TRUE(ControllerTestPeer::GatewayIssued(*ctl_).empty());
}

TEST_F(GatewayBringUpTest, APreflightStepFailureEndsTheBringUpBeforeTheEngine) {
  struct Case {
    const char* name;
    std::function<void(const win::sim::Laptop&)> network;
    const char* text;
    std::string_view code;
    const char* reason;  // of the failed "gateway_preflight" operation; "" for none
  };
  const std::vector<std::string> pool = LaptopPool();
  // The last two rows share one error code, so only the text tells a pool with no free address
  // from a probe that could not run.
  const Case cases[] = {
      {"an IPv6 default route", [](const win::sim::Laptop&) { AddIPv6DefaultRoute(); },
       "非热点模式预检失败: ", winnet::kGatewayIPv6BypassRisk,
       "gateway_ipv6_bypass_risk:physical_row_read"},
      {"a domain network",
       [](const win::sim::Laptop& l) {
         // A failed ASSERT inside this lambda returns from the lambda alone; the row would carry
         // on with the network unchanged.
         ASSERT_EQ(win::sim::SetNetworkCategory(l.wifi.guid, 2), 0u);
       },
       "非热点模式预检失败: ", winnet::kGatewayEnterpriseNetworkUnsupported, nullptr},
      {"every candidate answering",
       [&](const win::sim::Laptop&) {
         for (const std::string& a : pool) ASSERT_TRUE(win::sim::SetArpAnswer(a));
       },
       "没有可用的设备 IP: ", winnet::kGatewayCandidateProbeFailed, ""},
      {"a failing ARP probe",
       [](const win::sim::Laptop&) {
         win::sim::InjectFault({.function = "SendARP", .error = 31, .count = -1});
       },
       "探测候选设备 IP 失败: ", winnet::kGatewayCandidateProbeFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new machine, but lines_ keeps growing across rows, hence the skip taken
    // before Start and the counter set back to zero.
    vx::testing::ScopedSimMachine machine;
    const win::sim::Laptop laptop = win::sim::MakeLaptop();
    c.network(laptop);
    const std::size_t skip = lines_.ControllerEvents().size();
    prepares_ = 0;
    Start(BringUpOptions());
    const Error err = ctl_->UpMode("gateway");
    EXPECT_THAT(err.text(), HasSubstr(c.text));
    EXPECT_EQ(winnet::GatewayCodeOf(err), c.code);
    EXPECT_EQ(prepares_, 0);
    const Status s = ctl_->Status();
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.step, "gateway_preflight");
    EXPECT_EQ(s.error_code, c.code);
    // A null reason accepts any single failed event, an empty one requires that there is none, and
    // other text must match exactly.
    if (c.reason == nullptr) {
      EXPECT_THAT(OperationsOf("gateway_preflight", skip),
                  ElementsAre(::testing::StartsWith("failed ")));
    } else if (*c.reason == '\0') {
      EXPECT_THAT(OperationsOf("gateway_preflight", skip), ::testing::IsEmpty());
    } else {
      EXPECT_THAT(OperationsOf("gateway_preflight", skip),
                  ElementsAre(std::string("failed ") + c.reason));
    }
    // Cleanup is reported as done even though the engine was never prepared.
    EXPECT_THAT(OperationsOf("gateway_cleanup", skip), ElementsAre("ok gateway_start_failed"));
    win::sim::ClearFaults();
    // Reset inside the row, while this row's machine still exists; the machine goes at the closing
    // brace.
    owned_.reset();
  }
}

TEST_F(GatewayBringUpTest, TheIPv6RiskOfTheBringUpIsWatchedWithoutAnOffer) {
  AddIPv6DefaultRoute();
  Start(BringUpOptions());
  ASSERT_TRUE(ctl_->UpMode("gateway"));
  const auto mark = ControllerTestPeer::IPv6Mark(*ctl_);
  EXPECT_TRUE(mark.blocked);
  // The watch outlives the attempt: UpMode has already returned its error, and the mark is still
  // being followed.
  EXPECT_TRUE(mark.watch_active);
  EXPECT_EQ(mark.reason, "");
  ASSERT_EQ(IPv6Events().size(), 1u);
  EXPECT_EQ(WordsOf(IPv6Events()[0]).decision, "hotspot_repair");

  // The route goes: the mark clears, the failed gateway connect stays
  // what it was.
  RemoveIPv6DefaultRoute();
  // The change is noticed in the background, so wait for the second event, and then for the
  // watcher to go, before reading the mark.
  ASSERT_EQ(WaitIPv6Events(2).size(), 2u);
  EXPECT_EQ(WordsOf(IPv6Events()[1]).ipv6_state, "safe");
  EXPECT_TRUE(WaitWatcherGone());
  EXPECT_FALSE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  const Status s = ctl_->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error_code, winnet::kGatewayIPv6BypassRisk);
  EXPECT_FALSE(s.fallback.offered);
}

}  // namespace
}  // namespace vx::wifi::testing
