// Quota exhaustion while on and the recovery after it, with scripted
// syncs and reconnections on a short recovery period: the teardown to
// "exhausted", the checks and their events, the ends of a recovery (a
// lasting failure, 20 failures in a row, a disconnect, a newer exhaustion)
// and a reconnection taken down again when it lost its turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wifi/support/controller_fixture.h"
#include "winnet/legacy/legacy_preflight.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Polls `done` until it holds or 10 s pass.
bool WaitFor(const std::function<bool()>& done) {
  // The deadline is on the steady clock, so a change of the wall clock cannot cut it short. `done`
  // runs before the time is looked at, so it is asked at least once.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// What the scripted reconnection was called with.
struct UpCall {
  // A kept copy still shows a later cancellation: ANewerExhaustionCancelsTheOlderRecovery asks it
  // Done() long after the call has returned.
  Context ctx;
  uint64_t generation;
};

// The recovery works beside the test body, so the lists are read and written under `mu_` and the
// numbers are atomics. `up_` and `teardown_error_` have no such guard during a test's own writes;
// set them before MakeQuota.
class QuotaRecoveryTest : public ControllerTest {
 protected:
  // A controller on its own scripted steps: the teardown recorded (and
  // failing with `teardown_error_` when set), the sync answering
  // `left_mb_`, the reconnection running `up_`.
  std::unique_ptr<Controller> MakeQuota(std::function<void(Options&)> arrange = {}) {
    Options o = TestOptions();
    // At 2 ms a check, the twenty checks of the longest recovery here fit easily into WaitFor's 10
    // s.
    o.seams.recovery_every = std::chrono::milliseconds(2);
    o.seams.steps.bring_up = [](const Context&) { return Error(); };
    o.seams.steps.teardown = [this](std::string_view reason) {
      std::lock_guard lock(mu_);
      // Recorded before the error is returned, so a teardown that fails is listed as well.
      teardowns_.emplace_back(reason);
      return teardown_error_;
    };
    o.seams.sync_quota = [this]() -> Result<std::pair<int64_t, int64_t>> {
      // Counted before the failure switch is read, so failed syncs count too; the tests use this
      // number to see that checking goes on.
      ++syncs_;
      if (sync_fails_) return MakeError("sync failed");
      // The pair is megabytes left, then megabytes used; the fixed 7 comes back as "used_mb" in
      // the ready event.
      return std::pair<int64_t, int64_t>{left_mb_.load(), 7};
    };
    o.seams.recover_up = [this](const Context& ctx, uint64_t generation) {
      {
        // The lock covers the push alone. Scripts in `up_` call UpCalls(), which takes `mu_`
        // again, and a std::mutex held across that call would deadlock.
        std::lock_guard lock(mu_);
        up_calls_.push_back({ctx, generation});
      }
      // The call is already listed here, so a script sees itself counted: during the first
      // reconnection UpCalls().size() is 1. Without a script the reconnection succeeds and leaves
      // the state alone.
      return up_ ? up_(ctx, generation) : Error();
    };
    // Runs after the defaults, so a test can replace any of them, such as the period or
    // `recover_up`.
    if (arrange) arrange(o);
    auto c = Make(std::move(o));
    // Set only once Make has returned, so a script that runs during construction must not use
    // `ctl_`.
    ctl_ = c.get();
    return c;
  }

  // Connects, then the engine reports the quota used up.
  void ConnectThenExhaust(Controller& c) {
    // Up() returns an Error that is true on failure, so false means connected. A fatal assertion
    // leaves this helper only, not the test that called it.
    ASSERT_FALSE(c.Up());
    ASSERT_EQ(c.Status().state, "on");
    ControllerTestPeer::HandleQuotaExhausted(c);
  }

  // The state a scripted reconnection leaves.
  void SetState(std::string_view state) {
    // Only the state is written; step and error keep their values. The twenty-failure test depends
    // on the error staying empty.
    ControllerTestPeer::Edit(
        *ctl_, [&](Controller& c) { ControllerTestPeer::Record(c).state = std::string(state); });
  }

  // A copy made under the lock, so a test can compare it while the recovery may still be
  // appending.
  std::vector<std::string> Teardowns() {
    std::lock_guard lock(mu_);
    return teardowns_;
  }
  std::vector<UpCall> UpCalls() {
    std::lock_guard lock(mu_);
    return up_calls_;
  }
  // Waits for the recovery task to let its recovery go.
  bool RecoveryEnded() {
    // The generation is read again at each poll and paired with a fresh Context, so the question
    // is about the newest recovery, not one remembered from an earlier poll.
    return WaitFor([this] {
      return !ControllerTestPeer::QuotaRecoveryCurrent(
          *ctl_, Context(), ControllerTestPeer::RecoveryGeneration(*ctl_));
    });
  }
  // "attempted" of each event named `step`.
  std::vector<int> Attempted(std::string_view step) {
    std::vector<int> out;
    for (const telemetry::Event& e : EventsOf(*ctl_, step)) out.push_back(e.extra["attempted"]);
    return out;
  }

  // Not owned: the test holds the controller, and scripts may use this only while that one lives.
  Controller* ctl_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> teardowns_;
  std::vector<UpCall> up_calls_;
  Error teardown_error_;
  // With 100 left, the first check already finds quota. A test that wants the recovery to keep
  // waiting sets 0 before MakeQuota.
  std::atomic<int64_t> left_mb_{100};
  std::atomic<bool> sync_fails_{false};
  std::atomic<int> syncs_{0};
  // Called without `mu_` held, so it may use UpCalls() and Teardowns().
  std::function<Error(const Context&, uint64_t)> up_;
};

// Each state is written straight into the record, without a connect, and must come through the
// handler unchanged.
TEST_F(QuotaRecoveryTest, TheHandlerActsOnlyWhileOn) {
  auto c = MakeQuota();
  for (const char* state : {"off", "starting", "exhausted", "error"}) {
    SCOPED_TRACE(state);
    SetState(state);
    ControllerTestPeer::HandleQuotaExhausted(*c);
    EXPECT_EQ(c->Status().state, state);
  }
  EXPECT_THAT(Teardowns(), IsEmpty());
  // Ten recovery periods, time enough for a recovery started by mistake to show up as extra syncs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(syncs_.load(), 1) << "at most the quota watch's own sync";
}

TEST_F(QuotaRecoveryTest, AQuotaStillAtZeroIsCheckedAgainAndSendsNothing) {
  left_mb_ = 0;
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  EXPECT_THAT(Teardowns(), ElementsAre("quota_exhausted"));
  const Status s = c->Status();
  EXPECT_EQ(s.state, "exhausted");
  EXPECT_EQ(s.step, "quota_exhausted");
  EXPECT_FALSE(s.hotspot_on);
  ASSERT_TRUE(WaitFor([this] { return syncs_ >= 5; }));
  sync_fails_ = true;
  // The flag is set before this count is read, and a sync counts itself before it reads the flag,
  // so every sync beyond `before` is one that failed.
  const int before = syncs_;
  ASSERT_TRUE(WaitFor([&] { return syncs_ >= before + 3; })) << "a failed sync never ends it";
  EXPECT_THAT(UpCalls(), IsEmpty());
  EXPECT_THAT(EventsOf(*c, "quota_recovery_start"), IsEmpty());
  EXPECT_EQ(c->Status().state, "exhausted");
}

TEST_F(QuotaRecoveryTest, NineteenTransientFailuresThenSuccess) {
  up_ = [this](const Context&, uint64_t) -> Error {
    // The current call is included in the size, so calls 1 to 19 fail and call 20 succeeds, one
    // failure short of the limit.
    if (UpCalls().size() <= 19) return MakeError("engine_local", "engine start failed");
    // The script stands in for the whole connect, so it has to leave the state a real success
    // would.
    SetState("on");
    return {};
  };
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "quota_recovery_ready").empty(); }));
  ASSERT_TRUE(RecoveryEnded());
  std::vector<int> one_to_twenty;
  for (int i = 1; i <= 20; ++i) one_to_twenty.push_back(i);
  EXPECT_EQ(Attempted("quota_recovery_start"), one_to_twenty);
  EXPECT_EQ(Attempted("consecutive_failure").size(), 19u);
  // The start events count from 1 to 20 while the ready event says 1, so its "attempted" is not
  // that running number.
  EXPECT_THAT(Attempted("quota_recovery_ready"), ElementsAre(1));
  const telemetry::Event ready = EventsOf(*c, "quota_recovery_ready")[0];
  EXPECT_EQ(ready.extra["left_mb"], 100);
  EXPECT_EQ(ready.extra["used_mb"], 7);
  const telemetry::Event last = EventsOf(*c, "consecutive_failure").back();
  EXPECT_EQ(last.error_code, "quota_recovery_up_failed");
  EXPECT_EQ(last.extra["consecutive_fail"], 19);
  EXPECT_EQ(last.error_msg, "engine start failed");
  EXPECT_EQ(c->Status().state, "on");
}

TEST_F(QuotaRecoveryTest, TheTwentiethFailureInARowEndsInError) {
  up_ = [this](const Context&, uint64_t) -> Error {
    // Leaves the error text empty, so the text found in the status at the end must come from the
    // returned failure.
    SetState("error");
    return MakeError("engine_local", "engine start failed");
  };
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "quota_recovery_failed").empty(); }));
  ASSERT_TRUE(RecoveryEnded());
  const telemetry::Event failed = EventsOf(*c, "quota_recovery_failed")[0];
  EXPECT_EQ(failed.error_code, "recovery_retry_exhausted");
  EXPECT_EQ(failed.extra["attempted"], 20);
  EXPECT_EQ(Attempted("consecutive_failure").size(), 20u);
  // Ten more periods, in which a recovery that had not stopped would make a twenty-first call.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(UpCalls().size(), 20u) << "no further check";
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error, "engine start failed") << "an empty error takes the failure's text";
}

TEST_F(QuotaRecoveryTest, ALastingFailureEndsTheRecoveryAtOnce) {
  up_ = [this](const Context&, uint64_t) -> Error {
    // The connect offered the gateway fallback and wrote its own text.
    ControllerTestPeer::Edit(*ctl_, [](Controller& c) {
      ControllerTestPeer::Record(c).state = "fallback_offer";
      ControllerTestPeer::Record(c).error = "the connect's own text";
    });
    // Wrapped once, so the test also shows that the code is found beneath the wrapping: the failed
    // event carries the inner legacy code.
    return Wrap(winnet::MakeLegacyPreflightError("legacy_no_physical_wlan", {}, {}), "legacy");
  };
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "quota_recovery_failed").empty(); }));
  ASSERT_TRUE(RecoveryEnded());
  EXPECT_EQ(EventsOf(*c, "quota_recovery_failed")[0].error_code, "legacy_no_physical_wlan");
  EXPECT_THAT(EventsOf(*c, "consecutive_failure"), IsEmpty());
  EXPECT_EQ(UpCalls().size(), 1u);
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  // Text already in the record is kept. Only an empty error is filled from the failure, as after
  // twenty failures.
  EXPECT_EQ(s.error, "the connect's own text");
}

TEST_F(QuotaRecoveryTest, ATeardownThatFailsForAMobileHotspotStartsNoRecovery) {
  struct Case {
    const char* backend;
    const char* state;
    const char* step;
    bool recovers;
  };
  // The same failed stop has two outcomes: "auto" ends in error with no recovery, while "legacy"
  // still becomes exhausted and goes on to check the quota.
  for (const Case& k : {Case{"auto", "error", "quota_teardown_failed", false},
                        Case{"legacy", "exhausted", "quota_exhausted", true}}) {
    SCOPED_TRACE(k.backend);
    vx::testing::ScopedSimMachine machine;
    left_mb_ = 0;
    // Both cases share one fixture, so the count of the first must not leak into the second.
    syncs_ = 0;
    teardown_error_ = MakeError("stop failed");
    auto c = MakeQuota([&](Options& o) { o.backend_mode = k.backend; });
    ConnectThenExhaust(*c);
    const Status s = c->Status();
    EXPECT_EQ(s.state, k.state);
    EXPECT_EQ(s.step, k.step);
    if (k.recovers) {
      // With nothing left to use, the recovery never reconnects and shows only through its syncs;
      // three are more than the quota watch's single one.
      EXPECT_TRUE(WaitFor([this] { return syncs_ >= 3; }));
    } else {
      EXPECT_EQ(s.error, "stop failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_LE(syncs_.load(), 1) << "at most the quota watch's own sync";
    }
  }
}

TEST_F(QuotaRecoveryTest, ADisconnectDuringAReconnectionStopsItSilently) {
  // Declared ahead of the controller, so it is destroyed after it and the script never writes to a
  // dead flag.
  std::atomic<bool> waiting{false};
  up_ = [&](const Context& ctx, uint64_t) -> Error {
    waiting = true;
    // The 30 s are longer than WaitFor's 10 s, so a disconnect that failed to cancel this context
    // would make RecoveryEnded() time out.
    ctx.Wait(std::chrono::seconds(30));
    return Wrap(ctx.Err(), "WiFi 启动已取消");
  };
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
  EXPECT_FALSE(c->Down());
  ASSERT_TRUE(RecoveryEnded());
  EXPECT_THAT(Teardowns(), ElementsAre("quota_exhausted", "user_down"));
  EXPECT_THAT(EventsOf(*c, "consecutive_failure"), IsEmpty());
  EXPECT_THAT(EventsOf(*c, "quota_recovery_failed"), IsEmpty());
  EXPECT_THAT(EventsOf(*c, "quota_recovery_ready"), IsEmpty());
  EXPECT_EQ(c->Status().state, "off");
  EXPECT_EQ(UpCalls().size(), 1u);
}

TEST_F(QuotaRecoveryTest, ASuccessThatLostItsTurnIsTakenDownAgain) {
  up_ = [this](const Context&, uint64_t) -> Error {
    SetState("on");
    // A disconnect asks for the stop just as the reconnection succeeds.
    ControllerTestPeer::SetCancelRequested(*ctl_);
    return {};
  };
  auto c = MakeQuota();
  ConnectThenExhaust(*c);
  // This outcome sends no ready event to wait for, so the second teardown is the sign that the
  // reconnection was undone.
  ASSERT_TRUE(WaitFor([&] { return Teardowns().size() == 2; }));
  ASSERT_TRUE(RecoveryEnded());
  EXPECT_THAT(Teardowns(), ElementsAre("quota_exhausted", "quota_recovery_cancelled"));
  EXPECT_THAT(EventsOf(*c, "quota_recovery_ready"), IsEmpty());
  const Status s = c->Status();
  EXPECT_EQ(s.state, "off");
  EXPECT_EQ(s.step, "off");
}

TEST_F(QuotaRecoveryTest, ANewerExhaustionCancelsTheOlderRecovery) {
  up_ = [this](const Context&, uint64_t) -> Error {
    if (UpCalls().size() == 1) return MakeError("engine_local", "engine start failed");
    SetState("on");
    return {};
  };
  // An hour keeps the older recovery from checking twice within the test. The second call can
  // therefore come only from the newer one, whose first check does not wait for the period.
  auto c = MakeQuota([](Options& o) { o.seams.recovery_every = std::chrono::hours(1); });
  ConnectThenExhaust(*c);
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "consecutive_failure").empty(); }));
  // The older one waits for its next check; the engine reports again.
  SetState("on");
  ControllerTestPeer::HandleQuotaExhausted(*c);
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "quota_recovery_ready").empty(); }));
  const std::vector<UpCall> calls = UpCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ctx.Done()) << "the older recovery's context ended";
  EXPECT_LT(calls[0].generation, calls[1].generation);
  // Two recoveries with one check each: the count starts again at 1 instead of going on to 2.
  EXPECT_THAT(Attempted("quota_recovery_start"), ElementsAre(1, 1));
}

TEST_F(QuotaRecoveryTest, QuotaBackReconnectsThroughTheOrdinaryConnect) {
  left_mb_ = 0;
  // Written by the first connect and then by the recovery, without a lock; it is read only after
  // RecoveryEnded().
  std::vector<std::string> states;
  auto c = MakeQuota([&](Options& o) {
    // With no scripted reconnection the controller uses its own connect, which is seen here
    // through the bring-up step.
    o.seams.recover_up = nullptr;
    o.seams.steps.bring_up = [&](const Context&) {
      states.push_back(ctl_->Status().state);
      return Error();
    };
  });
  ConnectThenExhaust(*c);
  ASSERT_EQ(c->Status().state, "exhausted");
  left_mb_ = 50;
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*c, "quota_recovery_ready").empty(); }));
  ASSERT_TRUE(RecoveryEnded());
  // One entry for the first connect and one for the reconnection: both pass through "starting"
  // rather than going from "exhausted" straight to "on".
  EXPECT_THAT(states, ElementsAre("starting", "starting"));
  const Status s = c->Status();
  EXPECT_EQ(s.state, "on");
  EXPECT_EQ(s.step, "connected");
  // The connection's own context outlives the recovery that made it.
  EXPECT_FALSE(c->Down());
  EXPECT_THAT(Teardowns(), ElementsAre("quota_exhausted", "user_down"));
}

}  // namespace
}  // namespace vx::wifi::testing
