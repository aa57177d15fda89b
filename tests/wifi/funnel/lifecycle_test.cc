// The device tracker's life with the controller's connect: made for a
// hotspot attempt, its devices reported only after "wifi_ready", handed
// over with a peer sampler that feeds it the hotspot's peers every period,
// closed unsent when the attempt fails and when the next one begins; and
// Status counting from it while it exists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "wifi/funnel/device_funnel_tracker.h"
#include "wifi/support/controller_fixture.h"
#include "wifi/support/fake_modern.h"
#include "wifi/support/funnel_fixture.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::wifi::testing {
namespace {

using namespace std::chrono_literals;

// Drives a real controller whose bring-up is replaced by the test's own function. The hotspot's
// peers come from the simulated hosted network, and the sampler waits on ticks the test gives by
// hand, so the number of samples is exact.
class DeviceFunnelLifecycleTest : public ControllerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    SetPeers({});
  }
  // Replaces the whole peer list; an empty one leaves the network active with nobody on it.
  static void SetPeers(const std::vector<std::string>& macs) {
    win::sim::HostedNetworkSpec spec{.state = win::wlan_hosted_network_active};
    for (const std::string& m : macs) spec.peers.push_back({.mac = m});
    ASSERT_TRUE(win::sim::SetHostedNetwork(spec));
  }

  // A legacy controller on driven sampler ticks whose bring-up runs
  // `bring_up` with the attempt's tracker (or none).
  std::unique_ptr<Controller> MakeLegacy(
      const std::function<Error(const std::shared_ptr<DeviceFunnelTracker>&)>& bring_up,
      DeviceFunnelFactory factory = NewProductionDeviceFunnelTracker) {
    Options o = TestOptions();
    o.backend_mode = "legacy";
    o.seams.device_funnel_factory = std::move(factory);
    o.seams.device_sample_ticks = ticks_.Factory();
    // Counts the sampler's questions and passes them on unchanged, so the answer still comes from
    // the attempt's backend.
    o.seams.device_peer_query = [this](const Context& ctx, const AttemptBackend& backend,
                                       const std::shared_ptr<ModernControllerSession>& session) {
      ++queries_;
      return QueryAuthenticatedDevicePeers(ctx, backend, session);
    };
    // Reads ctl_ when the step runs, not when it is made, because ctl_ is set only after Make
    // returns.
    o.seams.steps.bring_up = [this, bring_up](const Context&) {
      std::shared_ptr<DeviceFunnelTracker> tracker;
      ControllerTestPeer::Edit(
          *ctl_, [&](Controller& c) { tracker = ControllerTestPeer::DeviceFunnel(c); });
      // Called after the Edit above has ended, since a test's function may call Edit itself, as
      // the Mobile Hotspot test does.
      return bring_up(tracker);
    };
    auto c = Make(std::move(o));
    ctl_ = c.get();
    return c;
  }
  std::shared_ptr<DeviceFunnelTracker> Tracker() {
    std::shared_ptr<DeviceFunnelTracker> t;
    ControllerTestPeer::Edit(*ctl_,
                             [&](Controller& c) { t = ControllerTestPeer::DeviceFunnel(c); });
    return t;
  }
  static std::vector<std::string> FunnelNames(const Controller& c) {
    std::vector<std::string> out;
    for (const telemetry::FunnelEvent& e : Funnel(c)) {
      if (e.event_name.starts_with("hotspot_client_") || e.event_name == "wifi_ready") {
        out.push_back(e.event_name);
      }
    }
    return out;
  }

  // Not owned: the test holds the controller, so Tracker() may be called only after MakeLegacy and
  // while that controller lives.
  Controller* ctl_ = nullptr;
  DrivenSampleTicks ticks_;
  std::atomic<int> queries_{0};
};

// The device joined during bring-up is held until the attempt is ready, so its events must follow
// "wifi_ready"; the two hosted network peers come from the first sample.
TEST_F(DeviceFunnelLifecycleTest, DevicesOfTheAttemptAreReportedAfterReadyAndThePeersJoin) {
  SetPeers({"0a:1b:2c:3d:4e:5f", "a4:b1:c2:d3:e4:f5"});
  auto c = MakeLegacy([](const std::shared_ptr<DeviceFunnelTracker>& tracker) {
    if (!tracker) return MakeError("no tracker");
    // A DHCP client before the attempt is ready.
    return tracker->Join(TestMac(9));
  });
  ASSERT_FALSE(c->Up());
  std::shared_ptr<DeviceFunnelTracker> tracker = Tracker();
  ASSERT_TRUE(tracker);
  // The sampler makes two waits for each sample, so the second wait shows that the first answer
  // has been handled.
  ASSERT_TRUE(ticks_.WaitWaits(2));  // the first sample is in
  EXPECT_EQ(tracker->Count(), 3);
  EXPECT_EQ(c->Status().clients, 3);
  EXPECT_EQ(ticks_.Periods(), std::vector<SteadyDuration>{3s});

  // The close drains the worker, so the funnel read next is complete: "wifi_ready" and then three
  // events for each of the three devices, ten names in all.
  ASSERT_FALSE(tracker->CloseContext(Context(), false));  // every event sent
  EXPECT_EQ(FunnelNames(*c),
            (std::vector<std::string>{"wifi_ready", "hotspot_client_observed",
                                      "hotspot_client_joined", "hotspot_client_count_changed",
                                      "hotspot_client_observed", "hotspot_client_joined",
                                      "hotspot_client_count_changed", "hotspot_client_observed",
                                      "hotspot_client_joined", "hotspot_client_count_changed"}));
  const std::string attempt = c->Telemetry().CurrentAttempt();
  for (const telemetry::FunnelEvent& e : Funnel(*c)) {
    if (!e.event_name.starts_with("hotspot_client_")) continue;
    EXPECT_EQ(e.attempt_session, attempt) << e.event_name;
    if (e.event_name == "hotspot_client_joined") {
      EXPECT_TRUE(e.attributes["join_latency_ms"].is_number_integer());
    }
  }
}

// Bring-up switches the attempt to the modern backend and gives it a session. The hosted network
// has no peers here, so a count of two can only come from the session's clients.
TEST_F(DeviceFunnelLifecycleTest, TheMobileHotspotsClientsJoinThroughItsSession) {
  auto session = std::make_shared<FakeModernSession>();
  session->clients = [](const Context&) -> Result<std::vector<modernhotspot::Client>> {
    return std::vector<modernhotspot::Client>{{.mac = TestMac(1)}, {.mac = TestMac(2)}};
  };
  auto c = MakeLegacy([&](const std::shared_ptr<DeviceFunnelTracker>&) {
    ControllerTestPeer::Edit(*ctl_, [&](Controller& x) {
      ControllerTestPeer::ActiveBackend(x) = "modern";
      ControllerTestPeer::ModernSession(x) = session;
    });
    return Error();
  });
  ASSERT_FALSE(c->Up());
  ASSERT_TRUE(ticks_.WaitWaits(2));
  EXPECT_EQ(session->clients_calls, 1);
  EXPECT_EQ(Tracker()->Count(), 2);
  EXPECT_EQ(c->Status().clients, 2);
}

// Keeps its own reference to the tracker, because the controller lets go of it when bring-up
// fails; through that reference the test sees that the tracker was closed and that the held join
// was never sent.
TEST_F(DeviceFunnelLifecycleTest, AFailedAttemptClosesItsTrackerUnsent) {
  auto reporter = std::make_shared<RecordingFunnelReporter>();
  std::shared_ptr<DeviceFunnelTracker> seen;
  auto c = MakeLegacy(
      [&](const std::shared_ptr<DeviceFunnelTracker>& tracker) {
        seen = tracker;
        if (tracker) (void)tracker->Join(TestMac(1));
        return MakeError("hotspot_failed", "hosted network did not start");
      },
      [&](const telemetry::Reporter&) -> Result<std::shared_ptr<DeviceFunnelTracker>> {
        return TestTracker(reporter);
      });
  // Here the connect must return an error, so the sense is the reverse of the other tests.
  ASSERT_TRUE(c->Up());
  ASSERT_TRUE(seen);
  EXPECT_FALSE(Tracker());
  EXPECT_EQ(seen->Join(TestMac(2)).text(), "device funnel tracker is closed");
  EXPECT_TRUE(reporter->Sent().empty());
  EXPECT_EQ(queries_, 0) << "no sampler for an attempt that failed";
}

// A tracker is optional: when the factory fails, bring-up gets none, the connect still succeeds, a
// line is logged and no sampler asks for peers.
TEST_F(DeviceFunnelLifecycleTest, ATrackerThatCannotBeMadeLeavesTheAttemptWithoutOne) {
  auto reporter = std::make_shared<RecordingFunnelReporter>();
  auto c = MakeLegacy(
      [](const std::shared_ptr<DeviceFunnelTracker>& tracker) {
        return tracker ? MakeError("unexpected tracker") : Error();
      },
      [&](const telemetry::Reporter&) -> Result<std::shared_ptr<DeviceFunnelTracker>> {
        // An attempt identifier that is not 16 characters.
        return NewDeviceFunnelTracker(TestCoordinator(), reporter, "0123");
      });
  ASSERT_FALSE(c->Up());
  EXPECT_FALSE(Tracker());
  EXPECT_THAT(lines_.Lines(), ::testing::Contains("[wifi] 设备漏斗初始化不可用\n"));
  EXPECT_EQ(queries_, 0);
}

TEST_F(DeviceFunnelLifecycleTest, WithoutClientsStatusCountsZeroWhileTheSamplerKeepsAsking) {
  auto c = MakeLegacy([](const std::shared_ptr<DeviceFunnelTracker>&) { return Error(); });
  ASSERT_FALSE(c->Up());
  ASSERT_TRUE(Tracker());
  for (int i = 0; i < 3; ++i) {
    // With two waits per sample, the rounds wait for 2, 4 and 6 before each tick, and the last
    // sample is in at 8. That makes four questions: one without a tick and one for each of the
    // three ticks.
    ASSERT_TRUE(ticks_.WaitWaits(2 * i + 2));  // the answer before is in
    EXPECT_EQ(c->Status().clients, 0);
    ticks_.Tick();
  }
  ASSERT_TRUE(ticks_.WaitWaits(8));
  EXPECT_EQ(queries_, 4);
}

// Connects, disconnects and connects again, and checks the first tracker only after the second
// connect, so it does not fix which of the two later steps closed it.
TEST_F(DeviceFunnelLifecycleTest, TheNextAttemptClosesTheTrackerAndSamplerBeforeIt) {
  auto c = MakeLegacy([](const std::shared_ptr<DeviceFunnelTracker>&) { return Error(); });
  ASSERT_FALSE(c->Up());
  // Holding the first tracker also keeps its address from being reused, so the comparison with the
  // second one is meaningful.
  std::shared_ptr<DeviceFunnelTracker> first = Tracker();
  ASSERT_TRUE(ticks_.WaitWaits(2));
  ASSERT_FALSE(c->Down());
  ASSERT_FALSE(c->Up());
  EXPECT_NE(Tracker(), first);
  EXPECT_EQ(first->Join(TestMac(1)).text(), "device funnel tracker is closed");
  // Each connect started one sampler, and only the second may still be live.
  EXPECT_EQ(ticks_.Periods().size(), 2u);
  EXPECT_EQ(ticks_.Live(), 1) << "the first sampler has ended";
}

}  // namespace
}  // namespace vx::wifi::testing
