// The IPv6 risk of gateway mode as connects meet it: marked once with one
// event, answered at once while watched, turned into the offer when a
// network change removes the IPv6 default route, and the watcher's ends.
#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "win/sim/core/testing.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using Words = IPv6EventWords;

// Follows the IPv6 mark from arming to its end. Up() fails on the risk, which sets the mark, sends
// one event and starts a watcher on a network-change subscription; a newer change makes the
// watcher recheck, report, and clear the mark once the route is gone. The watcher runs beside the
// test and shares the controller's record and events with it, so the tests wait for an event count
// or for WaitWatcherGone before they read the results. The value below is the event that arming
// through Up() sends when the subscription starts at generation 0.
const Words kArmedRisk{"fail",    "gateway_ipv6_bypass_risk", 0,    "risk",
                       "present", "hotspot_repair",           false};

class GatewayIPv6WatchTest : public GatewayTest {
 protected:
  // A hotspot connect that fails on the risk: "error" with its code.
  void FailOnTheRisk() {
    // The route has to be there before Up(): without it the same hotspot failure ends in
    // "fallback_offer" instead of "error".
    AddIPv6DefaultRoute();
    const Error err = ctl_->Up();
    ASSERT_EQ(winnet::GatewayCodeOf(err), winnet::kGatewayIPv6BypassRisk) << err.text();
    const Status s = ctl_->Status();
    ASSERT_EQ(s.state, "error");
    ASSERT_EQ(s.error_code, winnet::kGatewayIPv6BypassRisk);
  }
};

TEST_F(GatewayIPv6WatchTest, TheFirstRiskArmsWithOneEventAndTheNextConnectMeetsItWithout) {
  Start(HotspotFailureOptions());
  FailOnTheRisk();
  auto events = IPv6Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(WordsOf(events[0]), kArmedRisk);
  // The mark keeps the failed attempt's reason and Wi-Fi state, so that a later recheck can make
  // the offer with them.
  const auto mark = ControllerTestPeer::IPv6Mark(*ctl_);
  EXPECT_TRUE(mark.blocked);
  EXPECT_TRUE(mark.watch_active);
  EXPECT_EQ(mark.reason, "hotspot_start");
  EXPECT_EQ(mark.wifi_state, "present");
  EXPECT_FALSE(ctl_->Status().fallback.offered);
  EXPECT_EQ(subscriptions_, 1);

  // No preflight, no subscription, no event: the mark answers.
  const Error again = ctl_->Up();
  EXPECT_EQ(winnet::GatewayCodeOf(again), winnet::kGatewayIPv6BypassRisk);
  EXPECT_EQ(ctl_->Status().error_code, winnet::kGatewayIPv6BypassRisk);
  EXPECT_EQ(IPv6Events().size(), 1u);
  EXPECT_EQ(subscriptions_, 1);
}

TEST_F(GatewayIPv6WatchTest, RemovingTheRouteTurnsTheFailureIntoTheOffer) {
  Start(HotspotFailureOptions());
  FailOnTheRisk();
  RemoveIPv6DefaultRoute();
  auto events = WaitIPv6Events(2);
  ASSERT_EQ(events.size(), 2u);
  Words safe = WordsOf(events[1]);
  // The exact generation depends on how many changes were counted, so it is only required to be
  // above 0, then zeroed to let the other words be compared in one go.
  EXPECT_GT(safe.generation, 0u);
  safe.generation = 0;
  EXPECT_EQ(safe, (Words{"ok", "", 0, "safe", "present", "offered", true}));

  const Status s = ctl_->Status();
  EXPECT_EQ(s.state, "fallback_offer");
  // The code goes back from the IPv6 risk to the hotspot failure that led to the preflight.
  EXPECT_EQ(s.error_code, "hotspot_start");
  EXPECT_EQ(s.fallback, (FallbackStatus{.offered = true, .reason_code = "hotspot_start"}));
  EXPECT_EQ(s.step, "hotspot_start");
  // The event can be seen before the watcher has closed its subscription, so the mark and the live
  // count are read only after this wait.
  ASSERT_TRUE(WaitWatcherGone());
  EXPECT_FALSE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
}

TEST_F(GatewayIPv6WatchTest, AfterADisconnectOnlyTheMarkClears) {
  Start(HotspotFailureOptions());
  FailOnTheRisk();
  // Down() leaves the watcher running: the route removed below still brings a second event.
  ASSERT_FALSE(ctl_->Down());
  const Status off = ctl_->Status();
  ASSERT_EQ(off.state, "off");
  RemoveIPv6DefaultRoute();
  auto events = WaitIPv6Events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(WordsOf(events[1]).ipv6_state, "safe");
  EXPECT_TRUE(WordsOf(events[1]).recheck);
  ASSERT_TRUE(WaitWatcherGone());
  EXPECT_FALSE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  Status now = ctl_->Status();
  // The engine part is left out of the comparison; everything else must equal the Status taken
  // right after the disconnect.
  now.engine = off.engine;
  EXPECT_EQ(now, off);
}

// A connect in flight (or one that got on) owns the record: the recheck
// clears the mark and changes nothing else.
TEST_F(GatewayIPv6WatchTest, ARecheckLeavesARecordANewConnectMovedOn) {
  for (const char* state : {"starting", "on"}) {
    SCOPED_TRACE(state);
    Start(HotspotFailureOptions());
    FailOnTheRisk();
    // Rewriting the record stands for a second connect that moved on, while the mark and the
    // watcher of the first stay in place.
    ControllerTestPeer::Edit(*ctl_, [&](Controller& c) {
      ControllerTestPeer::Record(c).state = state;
      ControllerTestPeer::Record(c).fallback = {};
    });
    RemoveIPv6DefaultRoute();
    ASSERT_EQ(WaitIPv6Events(2).size(), 2u);
    ASSERT_TRUE(WaitWatcherGone());
    const Status s = ctl_->Status();
    EXPECT_EQ(s.state, state);
    EXPECT_EQ(s.fallback, FallbackStatus{});
    // The edit did not touch the error code, so finding the risk's code here shows that the
    // recheck did not write the hotspot's code over it.
    EXPECT_EQ(s.error_code, winnet::kGatewayIPv6BypassRisk);
    // Ends this round's controller before the next Start. The next round can add the same default
    // route again because this one removed it.
    owned_.reset();
  }
}

TEST_F(GatewayIPv6WatchTest, ThreeRiskyChangesEndTheWatcher) {
  Start(HotspotFailureOptions());
  FailOnTheRisk();
  uint64_t last = 0;
  for (int i = 1; i <= 3; ++i) {
    AddUnrelatedRoute(i);
    // Waiting for each event keeps the changes apart; added in a burst, several could end in one
    // recheck. For i = 2 the wait is for 3 events: the arming and two rechecks.
    auto events = WaitIPv6Events(1 + i);
    ASSERT_EQ(events.size(), 1u + i);
    const Words w = WordsOf(events.back());
    EXPECT_EQ(w.ipv6_state, "risk");
    EXPECT_TRUE(w.recheck);
    EXPECT_GT(w.generation, last);
    last = w.generation;
  }
  ASSERT_TRUE(WaitWatcherGone());
  EXPECT_TRUE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);

  // Unwatched, the mark no longer answers: the next connect looks afresh.
  EXPECT_EQ(winnet::GatewayCodeOf(ctl_->Up()), winnet::kGatewayIPv6BypassRisk);
  EXPECT_EQ(subscriptions_, 2);
  auto events = IPv6Events();
  // One arming, three rechecks and the second arming make 5.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(WordsOf(events.back()), kArmedRisk);
}

TEST_F(GatewayIPv6WatchTest, AChangeNotAboveTheLastGenerationCausesNoRecheck) {
  // Generation 5 is where the subscription stands when the risk is armed, so it becomes the mark
  // to beat.
  auto driven = std::make_shared<DrivenChangeSubscription>(5);
  Options o = HotspotFailureOptions();
  o.seams.gateway_network_subscribe = [driven](const Context&) {
    return Result<std::shared_ptr<winnet::NetworkChangeSubscription>>(driven);
  };
  Start(std::move(o));
  FailOnTheRisk();
  ASSERT_EQ(WordsOf(IPv6Events().at(0)).generation, 5u);
  for (uint64_t stale : {5u, 3u}) {
    driven->Change(stale);
    // The box holds only the newest value. Without this wait, the 6 put below could replace the 5
    // or the 3 before the watcher had seen it, and the stale values would go untested.
    ASSERT_TRUE(driven->WaitTaken());
  }
  driven->Change(6);
  auto events = WaitIPv6Events(2);
  // Two events in all, the arming at 5 and the recheck at 6: the stale 5 and 3 added none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(WordsOf(events[1]).generation, 6u);
  EXPECT_EQ(ControllerTestPeer::IPv6Mark(*ctl_).generation, 6u);
}

TEST_F(GatewayIPv6WatchTest, TheWatchEndsAtItsLimit) {
  Options o = HotspotFailureOptions();
  // No change is made in this test, so only this short limit can end the watcher. Running out of
  // time proves nothing about the route, which is why the mark stays blocked.
  o.seams.limits.gateway_ipv6_watch = std::chrono::milliseconds(50);
  Start(std::move(o));
  FailOnTheRisk();
  ASSERT_TRUE(WaitWatcherGone());
  EXPECT_TRUE(ControllerTestPeer::IPv6Mark(*ctl_).blocked);
  EXPECT_EQ(IPv6Events().size(), 1u);
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
}

// Arming again stops the watcher before: at once when it waits for a
// change, after the bounded wait when it is stuck in a recheck, which then
// finds itself replaced and reports nothing.
TEST_F(GatewayIPv6WatchTest, ArmingAgainStopsTheWatcherBeforeWithinItsWait) {
  // The test arms through the peer and never calls Up(). With the route in place, a recheck that
  // was not suppressed would add a fourth "risk" to the list at the end.
  AddIPv6DefaultRoute();
  Start(HotspotFailureOptions());
  // Taken now because the events are read after the controller is gone.
  const telemetry::Reporter tel = ctl_->Telemetry();
  auto first = std::make_shared<DrivenChangeSubscription>();
  auto second = std::make_shared<DrivenChangeSubscription>();
  auto third = std::make_shared<DrivenChangeSubscription>();

  ControllerTestPeer::ArmGatewayIPv6Blocked(*ctl_, first, "hotspot_start", "present");
  ControllerTestPeer::ArmGatewayIPv6Blocked(*ctl_, second, "hotspot_start", "present");
  EXPECT_TRUE(first->closed());
  first->Change(1);  // nobody listens

  // The hold stops the second watcher inside its table read, and the wait below confirms it is
  // there before the third is armed. The fixture's stop wait of 300 ms then runs out, so arming
  // returns while that recheck is still held.
  win::sim::InjectFault({.function = "GetIpForwardTable2", .argument = "AF_INET6", .hold = true});
  second->Change(1);
  ASSERT_TRUE(win::sim::WaitForHeldCalls("GetIpForwardTable2", 1, std::chrono::seconds(20)));
  ControllerTestPeer::ArmGatewayIPv6Blocked(*ctl_, third, "hotspot_start", "present");
  EXPECT_TRUE(second->closed());
  EXPECT_FALSE(third->closed());
  // This has to come before the reset: destroying the controller joins the watchers, and a held
  // one would never finish.
  win::sim::ReleaseHeldCalls("GetIpForwardTable2");

  owned_.reset();  // joins every watcher
  std::vector<std::string> states;
  {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(tel);
    std::lock_guard lock(core.mu);
    for (const telemetry::SpoolEntry& entry : core.spool) {
      if (entry.event.step == "gateway_ipv6_preflight") {
        states.push_back(WordsOf(entry.event).ipv6_state);
      }
    }
  }
  // One "risk" for each of the three armings. The change sent to the closed first subscription and
  // the replaced recheck of the second add nothing.
  EXPECT_EQ(states, (std::vector<std::string>{"risk", "risk", "risk"}));
}

}  // namespace
}  // namespace vx::wifi::testing
