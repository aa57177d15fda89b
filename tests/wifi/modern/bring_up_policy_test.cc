// The hotspot bring-up policy: one more try on a TUN profile that was not
// there yet, the legacy hosted network in "auto" on a band or capability
// refusal, and neither after a failed teardown or a disconnect.
#include <atomic>
#include <future>
#include <thread>

#include "modern_fixture.h"
#include "wifi/modern/retry_wait.h"

namespace vx::wifi::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives whole connects through a scripted modern backend and checks what follows a failed
// attempt: another modern attempt, the legacy hosted network, or the end of the connect. Each test
// scripts the start result, runs Up on a controller from the fixture, then reads the shared call
// log, the operations and the status. A retry or fallback may begin only once the failed attempt's
// teardown has succeeded and its clean-up has been proved. The last test covers the wait between
// attempts by itself.
int CountOf(const std::vector<std::string>& calls, const std::string& name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

TEST_F(ModernAttemptTest, ATunNotReadyTwiceIsTriedOnceMoreAfterTheDelayAndNeverFallsBack) {
  script_->start = [](int) { return Op(modernhotspot::kCodeTunNotReady); };
  Options o = ScriptedOptions("auto");
  o.seams.limits.modern_retry_delay = std::chrono::milliseconds(150);
  std::vector<SteadyTime> attempts;
  // The step modern_recovery comes once in each attempt, so the times noted here mark where each
  // attempt began.
  o.seams.attempt_step = [&](std::string_view step) {
    if (step == "modern_recovery") attempts.push_back(SteadyClock::now());
  };
  auto c = Make(std::move(o));
  const Error err = c->Up();
  ASSERT_EQ(attempts.size(), 2u);
  // The gap also holds the first attempt's run and teardown, so only its lower bound can be
  // checked.
  EXPECT_GE(attempts[1] - attempts[0], std::chrono::milliseconds(150));
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(CountOf(calls, "Prepared.StartWithTUN"), 2);
  EXPECT_EQ(CountOf(calls, "Legacy.BringUp"), 0);
  // Both attempts' errors; the clean teardowns add nothing.
  EXPECT_THAT(err.text(),
              HasSubstr("现代 Mobile Hotspot 启动失败: modernhotspot start: tun_not_ready\n"
                        "现代 Mobile Hotspot 启动失败: modernhotspot start: tun_not_ready"));
  EXPECT_EQ(c->Status().error_code, "tun_not_ready");
  EXPECT_THAT(Operations(), Contains("modern_retry:start"));
  EXPECT_EQ(ControllerTestPeer::Generation(*c), 2u) << "the retry is an attempt of its own";
  EXPECT_EQ(c->Status().backend, "modern");
}

TEST_F(ModernAttemptTest, ARetryRefusedOnItsBandFallsBackToTheLegacyAttemptInAuto) {
  // The script receives the number of the start call, counted from 0. Call 0 fails in a way that
  // earns a retry, and call 1 refuses the band, which earns the legacy fallback.
  script_->start = [](int n) {
    return n == 0 ? Op(modernhotspot::kCodeProfileNotFound, modernhotspot::kPhaseInspect)
                  : Op(modernhotspot::kCodeBandReadbackMismatch);
  };
  auto c = Make(ScriptedOptions("auto"));
  EXPECT_FALSE(c->Up()) << "the result is the legacy attempt's alone";
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(CountOf(calls, "Prepared.StartWithTUN"), 2);
  ASSERT_GE(calls.size(), 2u);
  // Comparing the last two calls shows that no modern teardown call comes after the legacy attempt
  // has begun.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("Legacy.Preheal", "Legacy.BringUp"));
  EXPECT_THAT(Operations(), Contains("fallback:start"));
  EXPECT_THAT(Operations(), Contains("legacy_attempt:ok"));
  EXPECT_EQ(c->Status().backend, "legacy");
  EXPECT_EQ(c->Status().state, "on");
}

TEST_F(ModernAttemptTest, AFallbackCodeIsTheErrorItselfOutsideAuto) {
  for (const char* mode : {"modern", "auto"}) {
    SCOPED_TRACE(mode);
    log_->Clear();
    script_->start = [](int) { return Op(modernhotspot::kCodeBandUnsupported); };
    // The legacy attempt fails too, with a text of its own, so the returned error shows which
    // backend had the last word in each mode.
    legacy_result_ = MakeError("legacy_failed", "hosted network refused");
    auto c = Make(ScriptedOptions(mode));
    const Error err = c->Up();
    const bool fell_back = std::string_view(mode) == "auto";
    EXPECT_EQ(CountOf(Calls(), "Legacy.BringUp"), fell_back ? 1 : 0);
    EXPECT_EQ(err.text(), fell_back ? "hosted network refused"
                                    : "现代 Mobile Hotspot 启动失败: modernhotspot start: "
                                      "band_unsupported");
  }
}

TEST_F(ModernAttemptTest, AFailedTeardownEndsThePolicyWithoutRetryOrFallback) {
  // One code would otherwise earn a retry and the other a fallback, so both ways out of a failed
  // attempt are covered.
  for (modernhotspot::ErrorCodeValue code :
       {modernhotspot::kCodeTunNotReady, modernhotspot::kCodeCapabilityDisabled}) {
    SCOPED_TRACE(code.text);
    log_->Clear();
    script_->start = [code](int) { return Op(code); };
    // A stop that never completes.
    script_->stop = [](const Context& ctx, int) {
      ctx.Wait(std::chrono::minutes(5));
      return ctx.Err();
    };
    Options o = ScriptedOptions("auto");
    // This limit ends the context the scripted stop waits on, so the five-minute wait returns
    // after about 50ms with a context error, which the connect's result still carries.
    o.seams.limits.modern_stop = std::chrono::milliseconds(50);
    auto c = Make(std::move(o));
    const Error err = c->Up();
    EXPECT_THAT(err.text(), HasSubstr("停止 Mobile Hotspot/确认 Off 失败（保留 TUN+pins）"));
    EXPECT_TRUE(IsContextError(err));
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(CountOf(calls, "Prepared.StartWithTUN"), 1);
    EXPECT_EQ(CountOf(calls, "Legacy.BringUp"), 0);
    // The engine, the TUN and the pins stay for a later teardown.
    EXPECT_EQ(CountOf(calls, "Engine.Down"), 0);
    EXPECT_EQ(CountOf(calls, "Session.Release"), 0);
    // The attempt stays marked as not torn down, so a later teardown still has work to do.
    EXPECT_FALSE(ControllerTestPeer::Torn(*c));
    // Taken back while the controller still exists, so nothing it calls from here on meets the
    // stop that does not complete.
    script_->stop = nullptr;
  }
}

TEST_F(ModernAttemptTest, AFailedCleanupProofEndsThePolicyWithItsReason) {
  const struct {
    modernhotspot::ErrorCodeValue code;
    const char* reason;
  } cases[] = {{modernhotspot::kCodeTunNotReady, "modern transient retry 清理证明失败: "},
               {modernhotspot::kCodeBandConfigFailed, "modern fallback 清理证明失败: "}};
  // The prefix tells which way the policy was heading when the proof failed: a transient code was
  // bound for the retry, a band code for the fallback.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code.text);
    log_->Clear();
    script_->start = [code = k.code](int) { return Op(code); };
    Options o = ScriptedOptions("auto");
    // The engine's start brings up an adapter with the TUN's name that no
    // stale-TUN cleanup takes for the program's (it is no Wintun adapter),
    // so it is still there for the proof.
    o.seams.attempt.find_tun = nullptr;
    // Makes the pre-connect cleanup do nothing, so the adapter list changes only where this test
    // changes it.
    o.seams.steps.preheal_stale_tun = [] { return Error(); };
    // Written by the start hook during Up through a reference, so it is declared before the
    // controller and outlives it.
    uint32_t left = 0;
    o.seams.attempt.start_engine = [&left](const Context&, const ModernEnginePreparation&) {
      left = win::sim::AddAdapter(TunNamed("vudud-lab", "Lab Virtual Adapter")).index;
      return Error();
    };
    auto c = Make(std::move(o));
    const Error err = c->Up();
    EXPECT_THAT(err.text(), HasSubstr(std::string(k.reason) + "engine.Down 后 TUN vudud* 仍存在"))
        << err.text();
    EXPECT_EQ(CountOf(Calls(), "Prepared.StartWithTUN"), 1);
    EXPECT_EQ(CountOf(Calls(), "Legacy.BringUp"), 0);
    // The simulated machine is shared by both cases; an adapter left here would be found by the
    // next case before its own engine start.
    ASSERT_EQ(win::sim::RemoveAdapter(left), 0u);
  }
}

TEST_F(ModernAttemptTest, ADisconnectInTheRetryWaitEndsTheConnectAtOnce) {
  script_->start = [](int) { return Op(modernhotspot::kCodeTunReadinessFailed); };
  Options o = ScriptedOptions("auto");
  // Far longer than the 30 seconds allowed below, so the test can pass only if the disconnect cuts
  // the wait short.
  o.seams.limits.modern_retry_delay = std::chrono::minutes(5);
  std::promise<void> waiting;
  std::atomic<bool> fired{false};
  // Lines come from the connect's task and the disconnect's.
  o.seams.console = [&](std::string_view line) {
    lines_.Add(line);
    // A promise can be set only once and a second set_value would throw, so the exchange lets just
    // the first matching line through.
    if (line.find("\"modern_retry\"") != std::string_view::npos && !fired.exchange(true)) {
      waiting.set_value();
    }
  };
  auto c = Make(std::move(o));
  auto up = std::async(std::launch::async, [&] { return c->Up(); });
  // Down is held back until the retry has been announced, which puts the disconnect after the
  // first attempt's failure and before the second attempt.
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const SteadyTime down_at = SteadyClock::now();
  EXPECT_FALSE(c->Down());
  ASSERT_EQ(up.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_LT(SteadyClock::now() - down_at, std::chrono::seconds(30));
  const Error err = up.get();
  EXPECT_TRUE(IsContextError(err));
  EXPECT_EQ(CountOf(Calls(), "Backend.Prepare"), 1) << "the retry did not start";
  EXPECT_EQ(c->Status().state, "off");
  // The connect ends in exactly one terminal event, and that is the cancellation rather than the
  // first attempt's failure.
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_cancelled"));
}

TEST_F(ModernAttemptTest, TwoFailedAttemptsOfOneConnectSendEachSnapshotPhaseOnce) {
  script_->start = [](int) { return Op(modernhotspot::kCodeTunNotReady); };
  auto c = Make(ScriptedOptions("modern"));
  ASSERT_TRUE(c->Up());
  // Joins each snapshot's phase and error code, and sorts them so that the order of arrival does
  // not matter.
  auto phases = [&] {
    std::vector<std::string> out;
    for (const telemetry::Event& e : EventsOf(*c, "route_snapshot")) {
      out.push_back(e.extra["capture_phase"].get<std::string>() + ":" + e.error_code);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_TRUE(telemetry::Eventually([&] { return phases().size() >= 2; }));
  // Any late third would have come by now: the snapshots take no time here.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Both attempts fail alike and both are torn down, so without the limit of one per phase there
  // would be four entries here instead of two.
  EXPECT_THAT(phases(),
              ElementsAre("start_failed:tun_not_ready", "stop_complete:modern_cleanup_complete"));
  // A new connect is a new funnel attempt: its phases start afresh.
  ASSERT_TRUE(c->Up());
  // The count runs over both connects: two phases from the first and two from the second make
  // four.
  ASSERT_TRUE(telemetry::Eventually([&] { return phases().size() >= 4; }));
}

TEST(WaitModernRetryTest, WaitsItsDelayOrUntilTheContextEnds) {
  EXPECT_FALSE(WaitModernRetry(Context(), SteadyDuration::zero()));
  const SteadyTime begun = SteadyClock::now();
  EXPECT_FALSE(WaitModernRetry(Context(), std::chrono::milliseconds(30)));
  EXPECT_GE(SteadyClock::now() - begun, std::chrono::milliseconds(30));
  auto [ctx, cancel] = WithCancel(Context());
  cancel.Cancel();
  EXPECT_TRUE(Is(WaitModernRetry(ctx, std::chrono::minutes(5)), ContextCanceled()));
  // A negative delay leaves nothing to wait for, yet the ended context is still reported, so the
  // caller does not start a retry after a disconnect.
  EXPECT_TRUE(Is(WaitModernRetry(ctx, -std::chrono::seconds(1)), ContextCanceled()));
}

}  // namespace
}  // namespace vx::wifi::testing
