// The device coordinator: the events of each change, its limits, and expiry
// on its own steady clock.
#include "devicefunnel/coordinator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "base/hex.h"

namespace vx::devicefunnel {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A distinct unicast address per `n` (first byte 02: locally administered).
std::string Mac(int n) {
  // Seventeen characters, six hex pairs and five colons, plus the closing NUL. The low 24 bits of
  // `n` fill the last three bytes, so 128 gives 02:00:00:00:00:80.
  char mac[18];
  std::snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (n >> 16) & 0xff, (n >> 8) & 0xff,
                n & 0xff);
  return mac;
}

// A coordinator on a hand-driven clock: time stands still between calls to Advance, so every
// latency and expiry below can be stated to the millisecond.
class CoordinatorTest : public ::testing::Test {
 protected:
  // The salt is a fixed byte repeated, and the test keeps the same hasher the coordinator uses, so
  // Hash(n) can be compared directly with the device_hash of an event.
  void SetUp() override {
    auto hasher = Hasher::New(std::string(kSaltSize, '\x5a'));
    ASSERT_TRUE(hasher.ok());
    hasher_ = *hasher;
    auto made = Coordinator::New(hasher_, {.clock = [this] { return Now(); }});
    ASSERT_TRUE(made.ok());
    coordinator_ = std::move(*made);
  }
  // The coordinator calls this through its clock option, in the concurrent test from several
  // threads at once, hence the lock.
  SteadyTime Now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Advance(SteadyTime::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Dereferences the result unchecked, so it is only for addresses the hasher accepts, as those of
  // Mac are.
  std::string Hash(int n) { return *hasher_->HashMAC(Mac(n)); }
  // Keeps the order of the events, so a comparison checks their sequence as well as which ones
  // came.
  static std::vector<std::string> Names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.name);
    return out;
  }
  // Joins devices [from, from + count) with "dhcp_ack".
  void JoinAll(int from, int count) {
    // A failed assertion here returns from this helper only; the calling test goes on with fewer
    // devices joined.
    for (int i = from; i < from + count; ++i) {
      Changes c = coordinator_->Join(Mac(i), "dhcp_ack");
      ASSERT_FALSE(c.error) << c.error.text();
    }
  }

  std::shared_ptr<const Hasher> hasher_;
  std::unique_ptr<Coordinator> coordinator_;
  std::mutex mu_;
  // The start lies 1000 h after the clock's epoch, so going back even the longest time-out used
  // here, 30 days or 720 h, stays after it.
  SteadyTime now_ = SteadyTime() + std::chrono::hours(1000);
};

TEST_F(CoordinatorTest, NeedsAHasher) {
  auto made = Coordinator::New(nullptr);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(), kCoordinatorRequiresHasher);
}

TEST_F(CoordinatorTest, FirstJoinObservesJoinsAndCounts) {
  // Two devices join beforehand so that the counts before and after the next join, 2 and 3, differ
  // from zero.
  JoinAll(100, 2);
  Changes c = coordinator_->Join(Mac(1), "dhcp_ack");
  ASSERT_FALSE(c.error);
  ASSERT_EQ(c.events.size(), 3u);
  EXPECT_EQ(c.events[0].name, "hotspot_client_observed");
  EXPECT_EQ(c.events[0].device_hash, Hash(1));
  // The observed event carries the count from before this device's own join, so 2 and not 3.
  EXPECT_EQ(c.events[0].attributes, nlohmann::json({{"source", "dhcp_ack"}, {"client_count", 2}}));
  EXPECT_EQ(c.events[1].name, "hotspot_client_joined");
  // The join is also the first sighting, both at one reading of the clock, so the latency is 0.
  EXPECT_EQ(c.events[1].attributes,
            nlohmann::json({{"source", "dhcp_ack"}, {"join_latency_ms", 0}}));
  EXPECT_EQ(c.events[2].name, "hotspot_client_count_changed");
  // A count belongs to the hotspot as a whole, so this event names no device.
  EXPECT_EQ(c.events[2].device_hash, "");
  EXPECT_EQ(c.events[2].attributes, nlohmann::json({{"previous_count", 2}, {"client_count", 3}}));
  EXPECT_TRUE(IsLowerHex(c.events[0].device_hash, 16));

  // Joining again is idempotent, even from another accepted source: no events, and the count stays
  // at 3.
  EXPECT_TRUE(coordinator_->Join(Mac(1), "authenticated_peer").events.empty());
  EXPECT_EQ(coordinator_->ActiveCount(), 3u);
}

TEST_F(CoordinatorTest, ObservedThenJoinedReportsTheLatency) {
  Changes seen = coordinator_->Observe(Mac(1), "data_plane");
  ASSERT_EQ(Names(seen.events), std::vector<std::string>{"hotspot_client_observed"});
  Advance(milliseconds(1500));
  // A repeated sighting is silent and leaves the first-seen time alone: the latency below is 1500
  // + 250 = 1750 ms, not 250.
  EXPECT_TRUE(coordinator_->Observe(Mac(1), "arp_fallback").events.empty());
  Advance(milliseconds(250));
  Changes joined = coordinator_->Join(Mac(1), "authenticated_peer");
  ASSERT_EQ(Names(joined.events),
            (std::vector<std::string>{"hotspot_client_joined", "hotspot_client_count_changed"}));
  EXPECT_EQ(joined.events[0].attributes["join_latency_ms"], 1750);
}

TEST_F(CoordinatorTest, RefusesUntrustedSourcesAndUnknownWords) {
  EXPECT_EQ(coordinator_->Join(Mac(1), "dhcp_discover").error.text(), kUntrustedJoinSource);
  // The same word is a valid source for Observe; only the step to joined demands a stronger one.
  EXPECT_EQ(coordinator_->Join(Mac(1), "data_plane").error.text(), kUntrustedJoinSource);
  // Source words are matched with their case.
  EXPECT_EQ(coordinator_->Observe(Mac(1), "DHCP_ACK").error.text(), kInvalidObservationSource);
  EXPECT_EQ(coordinator_->Leave(Mac(1), "bored").error.text(), kInvalidLeaveReason);
  // The lowest bit of the first byte marks a group address, here multicast and below broadcast,
  // which cannot be a single device.
  EXPECT_EQ(coordinator_->Observe("01:00:5e:00:00:01", "data_plane").error.text(),
            "invalid device address");
  EXPECT_EQ(coordinator_->Join("ff:ff:ff:ff:ff:ff", "dhcp_ack").error.text(),
            "invalid device address");
  EXPECT_EQ(coordinator_->CloseAll().size(), 0u) << "nothing was tracked";
}

TEST_F(CoordinatorTest, LeaveOnlyMovesJoinedDevices) {
  coordinator_->Observe(Mac(1), "dhcp_discover");
  // Leaving while merely observed, or while unknown as on the next line, is a silent no-op and not
  // an error.
  EXPECT_TRUE(coordinator_->Leave(Mac(1), "dhcp_release").events.empty());
  EXPECT_TRUE(coordinator_->Leave(Mac(2), "dhcp_release").events.empty());
  EXPECT_FALSE(coordinator_->Leave(Mac(2), "dhcp_release").error);

  JoinAll(3, 1);
  Advance(seconds(42));
  Changes left = coordinator_->Leave(Mac(3), "dhcp_release");
  ASSERT_EQ(left.events.size(), 2u);
  EXPECT_EQ(left.events[0].device_hash, Hash(3));
  EXPECT_EQ(left.events[0].attributes,
            nlohmann::json({{"leave_reason", "dhcp_release"}, {"active_ms", 42000}}));
  EXPECT_EQ(left.events[1].attributes,
            nlohmann::json({{"previous_count", 1}, {"client_count", 0}}));
  // The observed device 1 is still tracked: its join is no new sighting.
  EXPECT_EQ(Names(coordinator_->Join(Mac(1), "dhcp_ack").events),
            (std::vector<std::string>{"hotspot_client_joined", "hotspot_client_count_changed"}));
}

TEST_F(CoordinatorTest, HoldsItsLimitsOf128TrackedAnd64Joined) {
  JoinAll(0, 64);
  // The sighting and the join are separate steps: the 65th device is tracked and its event
  // returned, although the join itself fails. A caller must therefore handle events even when
  // there is an error.
  Changes extra = coordinator_->Join(Mac(64), "dhcp_ack");
  EXPECT_EQ(extra.error.text(), kClientLimitReached);
  EXPECT_EQ(Names(extra.events), std::vector<std::string>{"hotspot_client_observed"});
  EXPECT_EQ(coordinator_->ActiveCount(), 64u);

  // Devices 0 to 64 are tracked already; these 63 fill the table to 128.
  for (int i = 65; i < 128; ++i) ASSERT_FALSE(coordinator_->Observe(Mac(i), "data_plane").error);
  Changes over = coordinator_->Observe(Mac(128), "data_plane");
  EXPECT_EQ(over.error.text(), kObservationLimitReached);
  EXPECT_TRUE(over.events.empty());
  // An untracked device must first get a tracking slot, so this join reports the observation limit
  // although the joined limit is reached as well.
  EXPECT_EQ(coordinator_->Join(Mac(128), "dhcp_ack").error.text(), kObservationLimitReached);

  // Once one leaves, the observed 65th may join.
  ASSERT_EQ(coordinator_->Leave(Mac(0), "dhcp_release").events.size(), 2u);
  EXPECT_EQ(Names(coordinator_->Join(Mac(64), "dhcp_ack").events),
            (std::vector<std::string>{"hotspot_client_joined", "hotspot_client_count_changed"}));
}

TEST_F(CoordinatorTest, ExpiresOnItsOwnClockAfterSixtySeconds) {
  JoinAll(1, 1);
  coordinator_->Observe(Mac(2), "dhcp_discover");
  Advance(seconds(30));
  // Observation does not keep a joined device alive.
  EXPECT_TRUE(coordinator_->Observe(Mac(1), "data_plane").events.empty());
  // Now 59 s after the join and 29 s after the sighting that did not count.
  Advance(seconds(29));
  EXPECT_TRUE(coordinator_->Leave(Mac(9), "dhcp_release").events.empty()) << "59 s: nothing yet";
  Advance(seconds(1));
  // 60 s after its join, at a call about another device.
  Changes c = coordinator_->Observe(Mac(3), "arp_fallback");
  // Expiry runs before the call's own work, so the departure of device 1 precedes the sighting of
  // device 3. The limit is inclusive: exactly 60 s is enough.
  ASSERT_EQ(Names(c.events),
            (std::vector<std::string>{"hotspot_client_left", "hotspot_client_count_changed",
                                      "hotspot_client_observed"}));
  EXPECT_EQ(c.events[0].attributes,
            nlohmann::json({{"leave_reason", "peer_timeout"}, {"active_ms", 60000}}));
  EXPECT_EQ(coordinator_->ActiveCount(), 0u);
  // The observed device 2 was forgotten without an event: seen again, it
  // is new.
  EXPECT_EQ(Names(coordinator_->Observe(Mac(2), "dhcp_discover").events),
            std::vector<std::string>{"hotspot_client_observed"});
}

TEST_F(CoordinatorTest, ClampsLatencyAndActiveTime) {
  // A leave time-out long enough that nothing expires meanwhile.
  auto made = Coordinator::New(
      hasher_, {.clock = [this] { return Now(); }, .leave_timeout = std::chrono::hours(24 * 30)});
  ASSERT_TRUE(made.ok());
  Coordinator& c = **made;
  c.Observe(Mac(1), "dhcp_discover");
  Advance(minutes(15));
  Changes joined = c.Join(Mac(1), "dhcp_ack");
  ASSERT_EQ(joined.events.size(), 2u);
  // 15 minutes are 900000 ms; the reported latency stops at 10 minutes.
  EXPECT_EQ(joined.events[0].attributes["join_latency_ms"], 600000);

  Advance(std::chrono::hours(24 * 8));
  Changes left = c.Leave(Mac(1), "hotspot_stopped");
  ASSERT_EQ(left.events.size(), 2u);
  // Eight days would be 691200000 ms; the reported time stops at seven days.
  EXPECT_EQ(left.events[0].attributes["active_ms"], 604800000);
}

TEST_F(CoordinatorTest, SnapshotJoinsRefreshesAndHoldsItsLimit) {
  std::vector<std::string> too_many;
  for (int i = 0; i < 65; ++i) too_many.push_back(Mac(i));
  // One address over the limit refuses the whole snapshot before any device is joined, rather than
  // taking the first 64.
  Changes refused = coordinator_->ReconcileAuthenticatedPeers(too_many);
  EXPECT_EQ(refused.error.text(), kPeerLimitExceeded);
  EXPECT_TRUE(refused.events.empty());
  EXPECT_EQ(coordinator_->ActiveCount(), 0u);

  std::vector<std::string> twice;
  for (int i = 0; i < 64; ++i) {
    twice.push_back(Mac(i));
    twice.push_back(Mac(i));
  }
  // The list has 128 entries but 64 distinct devices, and the limit applies to the latter; a
  // repeated address joins once.
  Changes joined = coordinator_->ReconcileAuthenticatedPeers(twice);
  EXPECT_FALSE(joined.error) << joined.error.text();
  EXPECT_EQ(joined.events.size(), 64u * 3);
  EXPECT_EQ(joined.events[0].attributes["source"], "authenticated_peer");
  EXPECT_EQ(coordinator_->ActiveCount(), 64u);
  // Counts chain without gaps.
  int64_t count = 0;
  for (const Event& e : joined.events) {
    if (e.name != "hotspot_client_count_changed") continue;
    EXPECT_EQ(e.attributes["previous_count"], count);
    // The increment makes each event's new count the next one's expected previous count: 0 to 1, 1
    // to 2, up to 64.
    EXPECT_EQ(e.attributes["client_count"], ++count);
  }

  // A later snapshot refreshes the listed ones; the unlisted expire.
  Advance(seconds(59));
  std::vector<std::string> half(twice.begin(), twice.begin() + 64);  // devices 0..31
  // At 59 s this renews devices 0 to 31, which Observe would not do. One second later devices 32
  // to 63 reach 60 s and leave with two events each.
  EXPECT_TRUE(coordinator_->ReconcileAuthenticatedPeers(half).events.empty());
  Advance(seconds(1));
  Changes expired = coordinator_->ReconcileAuthenticatedPeers(half);
  EXPECT_EQ(expired.events.size(), 32u * 2);
  EXPECT_EQ(coordinator_->ActiveCount(), 32u);
}

TEST_F(CoordinatorTest, IncompleteSnapshotJoinsTheValidAndRunsNoExpiry) {
  JoinAll(1, 1);
  // Device 1 is now overdue by a second, but nothing expires until a call runs the expiry.
  Advance(seconds(61));
  const std::vector<std::string> peers = {Mac(2), "not-a-mac", Mac(3)};
  Changes c = coordinator_->ReconcileAuthenticatedPeers(peers);
  EXPECT_EQ(c.error.text(), kSnapshotIncomplete);
  // Three events for each of two first joins; an expiry of device 1 would have added two more.
  EXPECT_EQ(c.events.size(), 6u) << "devices 2 and 3 joined; device 1 did not expire";
  EXPECT_EQ(coordinator_->ActiveCount(), 3u);

  Changes expiry = coordinator_->Observe(Mac(4), "data_plane");
  EXPECT_EQ(Names(expiry.events).front(), "hotspot_client_left") << "device 1 expires now";
}

TEST_F(CoordinatorTest, SnapshotAtTheJoinedLimitIsIncomplete) {
  JoinAll(0, 64);
  Changes c = coordinator_->ReconcileAuthenticatedPeers(std::vector<std::string>{Mac(0), Mac(64)});
  // Inside a snapshot a full house is reported as an incomplete snapshot, not with the error a
  // single Join gives. Device 64 is still tracked, as its observed event shows.
  EXPECT_EQ(c.error.text(), kSnapshotIncomplete);
  EXPECT_EQ(Names(c.events), std::vector<std::string>{"hotspot_client_observed"});
}

TEST_F(CoordinatorTest, CloseAllStepsTheCountDownAndForgetsEveryone) {
  JoinAll(1, 3);
  coordinator_->Observe(Mac(9), "data_plane");
  std::vector<Event> events = coordinator_->CloseAll();
  // Two events for each of the three joined devices; device 9, merely observed, is dropped
  // silently.
  ASSERT_EQ(events.size(), 6u);
  std::set<std::string> left;
  // Events come in pairs, a departure and then its count: i = 0, 2, 4 gives 3 to 2, 2 to 1 and 1
  // to 0. Which device goes first is left open, so the hashes are gathered in a set.
  for (size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].name, "hotspot_client_left");
    EXPECT_EQ(events[i].attributes["leave_reason"], "hotspot_stopped");
    left.insert(events[i].device_hash);
    EXPECT_EQ(events[i + 1].attributes["previous_count"], static_cast<int64_t>(3 - i / 2));
    EXPECT_EQ(events[i + 1].attributes["client_count"], static_cast<int64_t>(2 - i / 2));
  }
  EXPECT_EQ(left, (std::set<std::string>{Hash(1), Hash(2), Hash(3)}));
  EXPECT_EQ(coordinator_->ActiveCount(), 0u);
  // Device 9 counts as new again, so CloseAll forgot the observed ones too.
  EXPECT_EQ(Names(coordinator_->Observe(Mac(9), "data_plane").events),
            std::vector<std::string>{"hotspot_client_observed"});
}

TEST_F(CoordinatorTest, ConcurrentJoinsChainTheirCounts) {
  std::mutex mu;
  std::vector<Event> all;
  {
    // The threads are joined when this vector goes out of scope, so `all` can be read afterwards
    // without the lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 16; ++i) {
          // Each thread has its own 16 devices, 0 to 63 together, which just fits the joined
          // limit.
          Changes c = coordinator_->Join(Mac(t * 16 + i), "dhcp_ack");
          std::lock_guard lock(mu);
          all.insert(all.end(), c.events.begin(), c.events.end());
        }
      });
    }
  }
  // Threads append their events after the join has returned, so `all` need not be in counting
  // order. The set checks instead that no two joins reported the same new count.
  std::set<int64_t> after;
  for (const Event& e : all) {
    if (e.name == "hotspot_client_count_changed") {
      EXPECT_EQ(e.attributes["client_count"], e.attributes["previous_count"].get<int64_t>() + 1);
      after.insert(e.attributes["client_count"].get<int64_t>());
    }
  }
  EXPECT_EQ(after.size(), 64u) << "every count from 1 to 64 exactly once";
  EXPECT_EQ(coordinator_->ActiveCount(), 64u);
}

}  // namespace
}  // namespace vx::devicefunnel
