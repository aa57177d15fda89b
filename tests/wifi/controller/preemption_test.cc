// Connect and disconnect against each other: a disconnect pre-empts a
// connect in flight or queued, overlapping disconnects share one epoch, a
// connect while on answers from the record, and a failed teardown ends as
// its backend says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;

// Runs a controller with scripted bring-up and teardown steps, mostly with calls from two threads,
// and checks which call wins, what each caller is told and what the status and events show
// afterwards. The steps are replaced through the seams in Options before Make takes them. Where
// calls must overlap, HeldAnswer or a poll through ControllerTestPeer fixes the order, so the
// opposing call starts only once the first is known to be in place. An Error tests true when it
// holds a failure, so EXPECT_FALSE around a call means that it succeeded.
class PreemptionTest : public ControllerTest {
 protected:
  // A bring-up that runs until its context ends.
  void SlowBringUp(Options& o) {
    // The lambda keeps a pointer to the fixture. That holds because each controller is a local of
    // a test body and is gone before the fixture's members are.
    o.seams.steps.bring_up = [this](const Context& ctx) {
      ++bring_ups_;
      entered_.Release();
      // There is no time limit here, so only a cancelled context ends the step. A Down that failed
      // to cancel would leave the test hanging instead of passing.
      ctx.WaitUntil(SteadyTime::max());
      return Wrap(ctx.Err(), "hotspot start");
    };
  }
  // A teardown that records its reasons and answers `teardown_error_`.
  void RecordingTeardown(Options& o) {
    // The reason is copied into a string because the view need not outlive the call. The lock
    // pairs with Reasons(), which hands out a copy.
    o.seams.steps.teardown = [this](std::string_view reason) {
      std::lock_guard lock(mu_);
      reasons_.emplace_back(reason);
      return teardown_error_;
    };
  }
  std::vector<std::string> Reasons() {
    std::lock_guard lock(mu_);
    return reasons_;
  }

  std::atomic<int> bring_ups_{0};
  HeldAnswer entered_;
  std::mutex mu_;
  std::vector<std::string> reasons_;
  Error teardown_error_;
};

TEST_F(PreemptionTest, ADownDuringASlowBringUpCancelsIt) {
  Options o = TestOptions();
  SlowBringUp(o);
  RecordingTeardown(o);
  auto c = Make(std::move(o));
  auto up = std::async(std::launch::async, [&] { return c->UpMode("hotspot"); });
  // entered_ is released from inside the bring-up, so Down meets a connect that is running, not
  // one still queued. The 30 s only bound a failing run.
  ASSERT_TRUE(entered_.Wait(WithTimeout(Context(), 30s).first));
  // The disconnect itself succeeds. The cancellation is reported to the connect's own caller,
  // through the future.
  EXPECT_FALSE(c->Down());
  const Error err = up.get();
  EXPECT_EQ(err.text(), "WiFi 启动已取消: context canceled");
  EXPECT_TRUE(IsContextError(err));
  // Two calls ended, yet there is one terminal event, and below it one teardown reason: the
  // cancelled connect adds no second teardown.
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_cancelled"));
  EXPECT_THAT(Reasons(), ElementsAre("user_down"));
  const Status s = c->Status();
  EXPECT_EQ(s.state, "off");
  EXPECT_EQ(s.step, "off");
  // The mode in use is cleared, while the mode the user chose stays configured.
  EXPECT_EQ(s.active_mode, "");
  EXPECT_EQ(s.configured_mode, "hotspot");
  EXPECT_EQ(Terminals(*c).at(0).attributes["current_step"], "unknown");
}

TEST_F(PreemptionTest, AConnectWhileADownRunsReturnsAtOnce) {
  HeldAnswer release;
  Options o = TestOptions();
  o.seams.steps.teardown = [&](std::string_view) {
    entered_.Release();
    // Holding the teardown keeps the disconnect active for as long as the test needs it.
    release.Wait(Context());
    return Error();
  };
  o.seams.steps.bring_up = [&](const Context&) {
    ++bring_ups_;
    return Error();
  };
  auto c = Make(std::move(o));
  auto down = std::async(std::launch::async, [&] { return c->Down(); });
  ASSERT_TRUE(entered_.Wait(WithTimeout(Context(), 30s).first));
  // This call is made on the test's own thread before release is opened. A connect that waited for
  // the disconnect would never come back.
  const Error err = c->Up();
  EXPECT_EQ(err.text(), "WiFi 断开正在进行: context canceled");
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_cancelled"));
  release.Release();
  EXPECT_FALSE(down.get());
  // Read after the disconnect has finished, so it also rules out a connect that was put off and
  // run later.
  EXPECT_EQ(bring_ups_, 0);
}

TEST_F(PreemptionTest, AConnectQueuedBehindADownGivesWay) {
  Options o = TestOptions();
  SlowBringUp(o);
  auto c = Make(std::move(o));
  auto first = std::async(std::launch::async, [&] { return c->UpMode("hotspot"); });
  ASSERT_TRUE(entered_.Wait(WithTimeout(Context(), 30s).first));
  // The second connect has read the epoch and waits for the operation.
  const uint64_t generation = ControllerTestPeer::RecoveryGeneration(*c);
  auto second = std::async(std::launch::async, [&] { return c->UpMode("hotspot"); });
  // Without this wait Down could finish before the second connect arrives. That connect would then
  // start a bring-up which nothing cancels, and second.get() would hang.
  ASSERT_TRUE(telemetry::Eventually(
      [&] { return ControllerTestPeer::RecoveryGeneration(*c) == generation + 1; }));
  EXPECT_FALSE(c->Down());
  EXPECT_EQ(first.get().text(), "WiFi 启动已取消: context canceled");
  const Error queued = second.get();
  // The queued connect gets another text than the running one, but both count as context errors.
  EXPECT_EQ(queued.text(), "WiFi 断开已抢占本次连接: context canceled");
  EXPECT_TRUE(IsContextError(queued));
  // Only the first connect reached its bring-up; the queued one gave way before its own.
  EXPECT_EQ(bring_ups_, 1);
  EXPECT_EQ(c->Status().state, "off");
}

TEST_F(PreemptionTest, OverlappingDownsAdvanceTheEpochOnce) {
  HeldAnswer first_release;
  HeldAnswer second_release;
  HeldAnswer second_entered;
  std::atomic<int> calls{0};
  Options o = TestOptions();
  o.seams.steps.teardown = [&](std::string_view) {
    // The first teardown parks on first_release, later ones on second_release, so the test can end
    // the two disconnects one at a time.
    if (++calls == 1) {
      entered_.Release();
      first_release.Wait(Context());
    } else {
      second_entered.Release();
      second_release.Wait(Context());
    }
    return Error();
  };
  auto c = Make(std::move(o));
  auto a = std::async(std::launch::async, [&] { return c->Down(); });
  ASSERT_TRUE(entered_.Wait(WithTimeout(Context(), 30s).first));
  auto b = std::async(std::launch::async, [&] { return c->Down(); });
  // The count includes the disconnect inside its teardown as well as the one behind it: a runs, b
  // waits, which makes 2.
  ASSERT_TRUE(
      telemetry::Eventually([&] { return ControllerTestPeer::IntentOf(*c).down_waiters == 2; }));
  EXPECT_EQ(ControllerTestPeer::IntentOf(*c).down_epoch, 1u);
  first_release.Release();
  EXPECT_FALSE(a.get());
  ASSERT_TRUE(second_entered.Wait(WithTimeout(Context(), 30s).first));
  // a has returned and b is in its teardown. The flag therefore spans the whole burst, and it
  // drops only after b is done.
  EXPECT_TRUE(ControllerTestPeer::IntentOf(*c).down_active);
  second_release.Release();
  EXPECT_FALSE(b.get());
  const auto intent = ControllerTestPeer::IntentOf(*c);
  EXPECT_FALSE(intent.down_active);
  EXPECT_EQ(intent.down_waiters, 0u);
  EXPECT_EQ(intent.down_epoch, 1u);
  // The next burst advances it again.
  EXPECT_FALSE(c->Down());
  // This third teardown takes the else branch and gets through because second_release is already
  // open. No disconnect was pending, so the epoch goes from 1 to 2.
  EXPECT_EQ(ControllerTestPeer::IntentOf(*c).down_epoch, 2u);
}

TEST_F(PreemptionTest, AConnectWhileOnAnswersFromTheRecord) {
  Options o = TestOptions();
  o.seams.steps.bring_up = [&](const Context&) {
    ++bring_ups_;
    return Error();
  };
  o.seams.steps.bring_up_gateway = [&](const Context&) { return Error(); };
  auto c = Make(std::move(o));
  ASSERT_FALSE(c->UpMode("hotspot"));
  // Counted after the connect has reported its own events, so an equal count below shows that the
  // repeated and the refused calls add none.
  const size_t events = Funnel(*c).size();
  EXPECT_FALSE(c->UpMode("auto"));
  // The mode is compared without regard to case and outer blanks, so this names the mode already
  // on.
  EXPECT_FALSE(c->UpMode(" Hotspot "));
  EXPECT_EQ(c->UpMode("gateway").text(), "连接方式正在使用中，请先停止加速再切换");
  EXPECT_EQ(Funnel(*c).size(), events);
  EXPECT_EQ(bring_ups_, 1);

  ASSERT_FALSE(c->Down());
  ASSERT_FALSE(c->UpMode("gateway"));
  EXPECT_FALSE(c->UpMode("gateway"));
  // Auto is satisfied by a running hotspot, as above, but not by a running gateway.
  EXPECT_EQ(c->UpMode("auto").text(), "连接方式正在使用中，请先停止加速再切换");
  EXPECT_EQ(c->Status().step, "gateway_ready_for_setup");
}

TEST_F(PreemptionTest, AFailedTeardownEndsAsItsBackendSays) {
  struct Case {
    const char* backend_mode;
    const char* mode;
    const char* state;
    const char* step;
    const char* error_code;
  };
  // The legacy row ends off with a clean record despite the failure. The other two stay in error,
  // and only the gateway row carries an error code.
  for (const Case& k :
       {Case{"legacy", "hotspot", "off", "off", ""},
        Case{"modern", "hotspot", "error", "teardown_failed", ""},
        Case{"auto", "gateway", "error", "teardown_failed", "gateway_cleanup_failed"}}) {
    SCOPED_TRACE(std::string(k.backend_mode) + " " + k.mode);
    Options o = TestOptions();
    o.backend_mode = k.backend_mode;
    o.seams.steps.bring_up = [](const Context&) { return Error(); };
    o.seams.steps.bring_up_gateway = [](const Context&) { return Error(); };
    RecordingTeardown(o);
    teardown_error_ = MakeError("route still there");
    auto c = Make(std::move(o));
    ASSERT_FALSE(c->UpMode(k.mode));
    // The caller gets the teardown's error in every row, even where the status reads off.
    EXPECT_EQ(c->Down().text(), "route still there");
    const Status s = c->Status();
    EXPECT_EQ(s.state, k.state);
    EXPECT_EQ(s.step, k.step);
    EXPECT_EQ(s.error_code, k.error_code);
    if (std::string_view(k.state) == "error") {
      EXPECT_EQ(s.error, "route still there");
      // The record goes on naming the mode whose teardown failed.
      EXPECT_EQ(s.active_mode, k.mode);
    } else {
      EXPECT_EQ(s.error, "");
      EXPECT_EQ(s.active_mode, "");
    }
    // Cleared while c is still alive, since c is destroyed only at the end of this pass.
    teardown_error_ = {};
  }
}

TEST_F(PreemptionTest, ABlockedGatewayCleanupRefusesConnects) {
  Options o = TestOptions();
  o.seams.steps.bring_up_gateway = [&](const Context&) {
    ++bring_ups_;
    return Error();
  };
  auto c = Make(std::move(o));
  ControllerTestPeer::SetGatewayCleanupBlocked(*c, true);
  // Auto is refused along with gateway, and each refusal writes the error into the status as well
  // as returning it.
  for (const char* mode : {"gateway", "auto"}) {
    const Error err = c->UpMode(mode);
    EXPECT_EQ(err.text(), "非热点模式 cleanup 尚未完成: gateway_cleanup_failed");
    const Status s = c->Status();
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.step, "teardown_failed");
    EXPECT_EQ(s.error_code, "gateway_cleanup_failed");
    EXPECT_EQ(s.error, "上次非热点模式网络状态尚未恢复，请先再次停止加速");
  }
  EXPECT_EQ(bring_ups_, 0);
  ControllerTestPeer::SetGatewayCleanupBlocked(*c, false);
  // The same controller connects once the flag is cleared, so the two refusals leave nothing
  // behind that blocks it.
  EXPECT_FALSE(c->UpMode("gateway"));
}

}  // namespace
}  // namespace vx::wifi::testing
