// The device tracker: events held until the ready mark and then sent in
// order by its one worker, dropped when the attempt never gets there; the
// bounded queue, the attribute conversion, closing with and without leave
// events, a second close, a close that runs out of time, and the refusals.
#include "wifi/funnel/device_funnel_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>

#include "wifi/support/funnel_fixture.h"

namespace vx::wifi::testing {
namespace {

using namespace std::chrono_literals;

// The tracker's calls return an Error that tests true on failure, so ASSERT_FALSE around a call
// means it was accepted. Accepted does not mean sent: a worker thread sends the events later, so
// the tests close the tracker or wait on the reporter before they look at what went out.
class DeviceFunnelTrackerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingFunnelReporter> reporter_ = std::make_shared<RecordingFunnelReporter>();
  // Atomic because the tracker's callback raises it while the test thread reads it.
  std::atomic<int> legacy_joins_{0};
  // Declared after the reporter and the counter so that it is destroyed before them: its end joins
  // the worker, which may still be running the callback that touches legacy_joins_.
  std::shared_ptr<DeviceFunnelTracker> tracker_ =
      TestTracker(reporter_, [this] { ++legacy_joins_; });

  // Waits for the worker's end and everything it sent.
  std::vector<SentEvent> SentAfterClose(bool emit_leave) {
    // The context has no deadline, so the close returns only once the worker has worked through
    // its queue; the list read after it is complete.
    EXPECT_FALSE(tracker_->CloseContext(Context(), emit_leave));
    return reporter_->Sent();
  }
};

// An observation gives one event and a first join three (observed, joined, count changed), so the
// two held calls account for the first four names and the later leave for the last two.
TEST_F(DeviceFunnelTrackerTest, HeldEventsGoAtTheReadyMarkInOrderAndLaterOnesFlow) {
  ASSERT_FALSE(tracker_->Observe(TestMac(1)));
  ASSERT_FALSE(tracker_->Join(TestMac(2)));
  ASSERT_FALSE(tracker_->LegacyClientJoined());
  // Nothing may go out before the mark, and the legacy callback is held back just as the events
  // are.
  EXPECT_TRUE(reporter_->Sent().empty());
  EXPECT_EQ(legacy_joins_, 0);

  ASSERT_FALSE(tracker_->MarkReady());
  ASSERT_FALSE(tracker_->MarkReady()) << "a second mark is queued and ignored";
  ASSERT_FALSE(tracker_->Leave(TestMac(2)));
  const std::vector<SentEvent> sent = SentAfterClose(false);
  EXPECT_EQ(reporter_->Names(),
            (std::vector<std::string>{"hotspot_client_observed", "hotspot_client_observed",
                                      "hotspot_client_joined", "hotspot_client_count_changed",
                                      "hotspot_client_left", "hotspot_client_count_changed"}));
  EXPECT_EQ(legacy_joins_, 1);
  for (const SentEvent& e : sent) {
    EXPECT_EQ(e.attempt, kTestAttempt) << e.name;
    // Comparing the two booleans checks both directions: a count event carries no device hash, and
    // every other event must have one.
    EXPECT_EQ(e.device_hash.empty(), e.name == "hotspot_client_count_changed") << e.name;
  }
  EXPECT_EQ(sent[0].attributes["source"], "dhcp_discover");
  EXPECT_EQ(sent[2].attributes["source"], "dhcp_ack");
  EXPECT_EQ(sent[4].attributes["leave_reason"], "dhcp_release");
}

// Closes with leave events asked for, to show that a joined device of an attempt that was never
// ready gets no leave either, and that the held legacy callback is dropped with the events.
TEST_F(DeviceFunnelTrackerTest, AnAttemptNeverMarkedReadySendsNothingNotEvenItsLeaves) {
  ASSERT_FALSE(tracker_->Join(TestMac(1)));
  ASSERT_FALSE(tracker_->LegacyClientJoined());
  EXPECT_TRUE(SentAfterClose(/*emit_leave=*/true).empty());
  EXPECT_EQ(legacy_joins_, 0);
}

TEST_F(DeviceFunnelTrackerTest, ClosingWithLeaveEventsSendsALeaveAndACountPerJoinedDevice) {
  ASSERT_FALSE(tracker_->MarkReady());
  const std::vector<std::string> peers = {TestMac(1), TestMac(2)};
  ASSERT_FALSE(tracker_->ReconcileAuthenticatedPeers(peers));
  ASSERT_FALSE(tracker_->Observe(TestMac(3)));  // seen, never joined: no leave
  // Two peers with three events each and one observation make 7, so whatever follows index 6 comes
  // from the close.
  ASSERT_TRUE(reporter_->WaitSent(7));
  const std::vector<SentEvent> sent = SentAfterClose(/*emit_leave=*/true);
  ASSERT_EQ(sent.size(), 11u);
  // The close adds a leave and a count for each of the two joined devices, 4 events for 11 in all;
  // the pairs start at 7 and 9, which keeps i + 1 in range.
  for (size_t i = 7; i < sent.size(); i += 2) {
    EXPECT_EQ(sent[i].name, "hotspot_client_left");
    EXPECT_EQ(sent[i].attributes["leave_reason"], "hotspot_stopped");
    EXPECT_EQ(sent[i + 1].name, "hotspot_client_count_changed");
  }
  EXPECT_EQ(tracker_->Count(), 0);
}

TEST_F(DeviceFunnelTrackerTest, ClosingWithoutLeaveEventsSendsNothingMore) {
  ASSERT_FALSE(tracker_->MarkReady());
  ASSERT_FALSE(tracker_->Join(TestMac(1)));
  ASSERT_TRUE(reporter_->WaitSent(3));
  EXPECT_EQ(SentAfterClose(/*emit_leave=*/false).size(), 3u);
  EXPECT_EQ(tracker_->Count(), 1) << "the devices are only forgotten by a close with leaves";
}

// Blocks the worker inside an event it has already taken off the queue, then fills the empty queue
// with legacy joins, one slot each, so that the next call of any kind finds no room.
TEST_F(DeviceFunnelTrackerTest, TheBatchPastTheQueuesCapacityIsRefusedAndLost) {
  ASSERT_FALSE(tracker_->MarkReady());
  reporter_->Hold();
  ASSERT_FALSE(tracker_->Join(TestMac(1)));
  // Without this wait the join could still occupy a slot, and the last legacy join of the loop
  // would be refused.
  ASSERT_TRUE(reporter_->WaitHolding());  // the worker is stuck in its first event
  for (size_t i = 0; i < kDeviceFunnelQueueCapacity; ++i) {
    ASSERT_FALSE(tracker_->LegacyClientJoined()) << i;
  }
  Error full = tracker_->Observe(TestMac(2));
  EXPECT_EQ(full.text(), "device funnel queue is full");
  // The ready mark travels through the same queue, so it is refused as well.
  EXPECT_EQ(tracker_->MarkReady().text(), "device funnel queue is full");
  reporter_->Release();
  EXPECT_FALSE(tracker_->CloseContext(Context(), false));
  EXPECT_EQ(reporter_->Names(),
            (std::vector<std::string>{"hotspot_client_observed", "hotspot_client_joined",
                                      "hotspot_client_count_changed"}))
      << "the refused observation is lost";
  // Each batch that was accepted still runs once the reporter is released; only the refused ones
  // are missing.
  EXPECT_EQ(legacy_joins_, static_cast<int>(kDeviceFunnelQueueCapacity));
}

TEST_F(DeviceFunnelTrackerTest, ACloseOutOfTimeAbortsTheWorkerBeforeItsNextEvent) {
  ASSERT_FALSE(tracker_->MarkReady());
  reporter_->Hold();
  ASSERT_FALSE(tracker_->Join(TestMac(1)));  // three events
  ASSERT_TRUE(reporter_->WaitHolding());
  auto [ctx, cancel] = WithTimeout(Context(), 50ms);
  // The worker is still held in the reporter, so the close can only end by its 50 ms deadline, and
  // it returns the context's error.
  EXPECT_TRUE(IsContextError(tracker_->CloseContext(ctx, false)));
  // The release has to come before the reset: the reset joins the worker, which would otherwise
  // stay blocked in the reporter and hang the test.
  reporter_->Release();
  tracker_.reset();  // joins the worker
  EXPECT_EQ(reporter_->Names(), (std::vector<std::string>{"hotspot_client_observed"}));
}

// Either thread may enter the close first. Both ask for leave events, yet the total of five shows
// that the device's leave and count are sent once.
TEST_F(DeviceFunnelTrackerTest, ASecondCloseWaitsForTheFirstClosesWorker) {
  ASSERT_FALSE(tracker_->MarkReady());
  reporter_->Hold();
  ASSERT_FALSE(tracker_->Join(TestMac(1)));
  ASSERT_TRUE(reporter_->WaitHolding());
  auto first =
      std::async(std::launch::async, [&] { return tracker_->CloseContext(Context(), true); });
  std::atomic<bool> second_done{false};
  auto second = std::async(std::launch::async, [&] {
    Error err = tracker_->CloseContext(Context(), true);
    second_done = true;
    return err;
  });
  // Gives the second close time to return too early; had it done so, the flag would be set by now.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second_done) << "the second close returned while the worker still runs";
  reporter_->Release();
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(reporter_->Sent().size(), 5u) << "three events, then one device's leave";

  auto [ctx, cancel] = WithTimeout(Context(), 1ms);
  EXPECT_FALSE(tracker_->CloseContext(ctx, true)) << "a worker already ended is no wait";
}

TEST_F(DeviceFunnelTrackerTest, AClosedTrackerRefusesEveryOperation) {
  ASSERT_FALSE(tracker_->CloseContext(Context(), false));
  // The operations below capture this list by reference, so it has to outlive them.
  const std::vector<std::string> peers = {TestMac(1)};
  const std::pair<const char*, std::function<Error()>> ops[] = {
      {"observe", [&] { return tracker_->Observe(TestMac(1)); }},
      {"join", [&] { return tracker_->Join(TestMac(1)); }},
      {"leave", [&] { return tracker_->Leave(TestMac(1)); }},
      {"legacy join", [&] { return tracker_->LegacyClientJoined(); }},
      {"reconcile", [&] { return tracker_->ReconcileAuthenticatedPeers(peers); }},
      {"ready", [&] { return tracker_->MarkReady(); }},
  };
  for (const auto& [name, op] : ops)
    EXPECT_EQ(op().text(), "device funnel tracker is closed") << name;
  EXPECT_EQ(tracker_->Count(), 0);
}

// A refusal is not all or nothing: the first list returns an error and still joins its valid peer,
// with three events. The list of 65 adds none, so the total stays at three.
TEST_F(DeviceFunnelTrackerTest, ACoordinatorRefusalComesBackWithTheEventsItGave) {
  ASSERT_FALSE(tracker_->MarkReady());
  const std::vector<std::string> partly = {TestMac(1), "ff:ff:ff:ff:ff:ff"};
  Error incomplete = tracker_->ReconcileAuthenticatedPeers(partly);
  EXPECT_NE(incomplete.text().find(devicefunnel::kSnapshotIncomplete), std::string::npos)
      << incomplete.text();
  std::vector<std::string> too_many;
  for (int i = 1; i <= 65; ++i) too_many.push_back(TestMac(i));
  EXPECT_NE(
      tracker_->ReconcileAuthenticatedPeers(too_many).text().find(devicefunnel::kPeerLimitExceeded),
      std::string::npos);
  EXPECT_EQ(SentAfterClose(false).size(), 3u) << "the one peer that could be joined";
}

// Each case has a single flaw, and all of them must give the same error text. Dropping the first
// character of the 16-character attempt gives 15, and appending one gives 17.
TEST(DeviceFunnelTrackerNewTest, RefusesMissingDependenciesAndAnAttemptOfAnotherLength) {
  auto reporter = std::make_shared<RecordingFunnelReporter>();
  struct Case {
    const char* what;
    bool coordinator;
    bool reporter;
    std::string attempt;
  };
  const Case cases[] = {
      {"no coordinator", false, true, kTestAttempt},
      {"no reporter", true, false, kTestAttempt},
      {"no attempt", true, true, ""},
      {"15 characters", true, true, std::string(kTestAttempt).substr(1)},
      {"17 characters", true, true, std::string(kTestAttempt) + "0"},
  };
  for (const Case& c : cases) {
    auto t = NewDeviceFunnelTracker(c.coordinator ? TestCoordinator() : nullptr,
                                    c.reporter ? reporter : nullptr, c.attempt);
    ASSERT_FALSE(t.ok()) << c.what;
    EXPECT_EQ(t.error().text(), "device funnel tracker dependencies are unavailable") << c.what;
  }
}

// An unsigned value that fits a signed 64-bit integer is converted, and one that does not fit is
// left out rather than wrapped to a negative number.
TEST(DeviceFunnelEventTest, UnsignedAttributesBecomeSignedOrAreLeftOut) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    nlohmann::json value;
    std::optional<nlohmann::json> want;  // none: left out
  };
  // The boundary lies between 9223372036854775807, which is kept, and 9223372036854775808, which
  // is dropped.
  const Case cases[] = {
      {"small unsigned", std::uint64_t{7}, std::int64_t{7}},
      {"largest signed as unsigned", static_cast<std::uint64_t>(kMax), kMax},
      {"one past the signed range", static_cast<std::uint64_t>(kMax) + 1, std::nullopt},
      {"top unsigned", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {"negative", std::int64_t{-3}, std::int64_t{-3}},
      {"text", "dhcp_ack", "dhcp_ack"},
      {"double", 1.5, 1.5},
  };
  for (const Case& c : cases) {
    devicefunnel::Event in{.name = "hotspot_client_joined", .device_hash = "h"};
    in.attributes["v"] = c.value;
    // A second attribute shows that an unfit value costs only itself, not the rest of the event.
    in.attributes["kept"] = "yes";
    const devicefunnel::Event out = ConvertDeviceFunnelEvent(in);
    EXPECT_EQ(out.name, in.name) << c.what;
    EXPECT_EQ(out.attributes["kept"], "yes") << c.what;
    if (!c.want) {
      EXPECT_FALSE(out.attributes.contains("v")) << c.what;
      continue;
    }
    ASSERT_TRUE(out.attributes.contains("v")) << c.what;
    EXPECT_EQ(out.attributes["v"], *c.want) << c.what;
    // The JSON library compares numbers by value, so an unsigned 7 equals a signed 7; the equality
    // above cannot tell whether the type was converted.
    EXPECT_FALSE(out.attributes["v"].is_number_unsigned()) << c.what;
  }
}

}  // namespace
}  // namespace vx::wifi::testing
