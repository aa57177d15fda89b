// The Mobile Hotspot teardown of a connected attempt: each stage that
// fails ends it and keeps what later stages would undo, and the next
// teardown starts again and finishes; the cleanup proof before a retry or
// a fallback.
#include <thread>

#include "modern_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

TEST_F(ModernAttemptTest, EachFailingTeardownStageKeepsWhatComesAfterItForTheNextDown) {
  const std::vector<std::string> whole = {"Session.StopTethering", "Engine.Down", "Session.Release",
                                          "Backend.Recover"};
  const struct Case {
    const char* name;
    // Makes the stage fail the first time; returns what undoes the fault.
    std::function<std::function<void()>(ModernScript&, EngineScript&)> fail;
    const char* message;
    std::vector<std::string> calls;
    bool stopped;
  } cases[] = {
      {"stop",
       [](ModernScript& m, EngineScript&) {
         m.stop = [](const Context&, int n) {
           return n == 0 ? Op(modernhotspot::kCodeStopFailed, modernhotspot::kPhaseStop) : Error();
         };
         return std::function<void()>();
       },
       "停止 Mobile Hotspot/确认 Off 失败（保留 TUN+pins）: ",
       {"Session.StopTethering"},
       false},
      {"stop that never completes",
       [](ModernScript& m, EngineScript&) {
         m.stop = [](const Context& ctx, int n) {
           if (n > 0) return Error();
           ctx.Wait(std::chrono::minutes(5));
           return ctx.Err();
         };
         return std::function<void()>();
       },
       "停止 Mobile Hotspot/确认 Off 失败（保留 TUN+pins）: ",
       {"Session.StopTethering"},
       false},
      {"engine stop",
       [](ModernScript&, EngineScript& e) {
         e.down = [](int n) { return n == 0 ? MakeError("close failed") : Error(); };
         return std::function<void()>();
       },
       "Mobile Hotspot Off 后停止数据面失败（保留 pins/journal）: ",
       {"Session.StopTethering", "Engine.Down"},
       true},
      {"stale TUN removal",
       [](ModernScript&, EngineScript&) {
         // An adapter of the program's name that no journal proves.
         const uint32_t index =
             win::sim::AddAdapter(TunNamed("vudud", "Wintun Userspace Tunnel")).index;
         return std::function<void()>([index] { win::sim::RemoveAdapter(index); });
       },
       "停止数据面后清理 TUN 失败（保留 pins/journal）: ",
       {"Session.StopTethering", "Engine.Down"},
       true},
      {"pins and journal",
       [](ModernScript& m, EngineScript&) {
         m.session_release = [](int n) {
           return n == 0 ? Op(modernhotspot::kCodeJournalFailed, modernhotspot::kPhaseStop)
                         : Error();
         };
         return std::function<void()>();
       },
       "释放 modern pins/journal 失败: ",
       {"Session.StopTethering", "Engine.Down", "Session.Release"},
       true},
      {"journal proof",
       [](ModernScript& m, EngineScript&) {
         m.recover = [](int n) {
           return n == 0 ? Op(modernhotspot::kCodeJournalFailed, modernhotspot::kPhaseRecovery)
                         : Error();
         };
         return std::function<void()>();
       },
       "modern journal 最终恢复证明失败: ", whole, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    *script_ = {};
    engine_ = {};
    Options o = ScriptedOptions("modern");
    o.seams.limits.modern_stop = std::chrono::milliseconds(50);
    auto c = Make(std::move(o));
    ASSERT_FALSE(c->Up());
    log_->Clear();
    const std::function<void()> mend = k.fail(*script_, engine_);
    const ModernTeardownOutcome first = ControllerTestPeer::TeardownModernAttempt(*c, "user_down");
    EXPECT_THAT(first.error.text(), StartsWith(k.message));
    EXPECT_EQ(first.hotspot_stopped, k.stopped);
    EXPECT_THAT(Calls(), ElementsAreArray(k.calls));
    EXPECT_FALSE(ControllerTestPeer::Torn(*c));
    EXPECT_TRUE(c->Status().hotspot_on) << "on until everything is undone";

    // A disconnect shows the failure and keeps the attempt.
    log_->Clear();
    const Error down = c->Down();
    EXPECT_THAT(down.text(), StartsWith(k.message));
    EXPECT_EQ(c->Status().state, "error");
    EXPECT_EQ(c->Status().step, "teardown_failed");

    // Mended, the next one starts again from the top and finishes.
    if (mend) mend();
    *script_ = {};
    engine_ = {};
    log_->Clear();
    EXPECT_FALSE(c->Down());
    EXPECT_THAT(Calls(), ElementsAreArray(whole));
    EXPECT_EQ(c->Status().state, "off");
    EXPECT_FALSE(c->Status().hotspot_on);
    EXPECT_TRUE(ControllerTestPeer::Torn(*c));
  }
}

TEST_F(ModernAttemptTest, TheCleanupProofWaitsForTheTunToGoAndNoLonger) {
  // Proven against the machine's adapters: the real lookup, the real
  // engine (never started, so disconnected).
  Options o = ScriptedOptions("modern");
  o.seams.attempt.find_tun = nullptr;
  o.seams.attempt.down_engine = nullptr;
  // The default limit and poll scaled down: 5 s, every 100 ms.
  constexpr auto kUnit = std::chrono::milliseconds(60);
  o.seams.limits.cleanup_proof = 5 * kUnit;
  o.seams.limits.cleanup_proof_poll = kUnit / 20;
  auto c = Make(std::move(o));
  ControllerTestPeer::BeginAttempt(*c, kAttemptModern);
  EXPECT_EQ(ControllerTestPeer::VerifyModernCleanForFallback(*c, Context()).text(),
            "controller modern ownership 尚未清空");
  ASSERT_FALSE(ControllerTestPeer::TeardownModernAttempt(*c, "modern_start_failed").error);
  EXPECT_FALSE(ControllerTestPeer::VerifyModernCleanForFallback(*c, Context()));

  // Gone 2 units after the engine stopped: the proof waits for it.
  const uint32_t going = win::sim::AddAdapter(TunNamed("vudud", "Wintun Userspace Tunnel")).index;
  std::jthread remover([going, kUnit] {
    std::this_thread::sleep_for(2 * kUnit);
    win::sim::RemoveAdapter(going);
  });
  const SteadyTime begun = SteadyClock::now();
  EXPECT_FALSE(ControllerTestPeer::VerifyModernCleanForFallback(*c, Context()));
  EXPECT_GE(SteadyClock::now() - begun, 2 * kUnit);
  remover.join();

  // Still there past the limit: the proof fails, naming the prefix.
  const uint32_t staying = win::sim::AddAdapter(TunNamed("Local vudud", "Virtual Adapter")).index;
  EXPECT_EQ(ControllerTestPeer::VerifyModernCleanForFallback(*c, Context()).text(),
            "engine.Down 后 TUN vudud* 仍存在");
  // A cancelled connect ends the wait with its own error.
  auto [ctx, cancel] = WithCancel(Context());
  cancel.Cancel();
  EXPECT_TRUE(IsContextError(ControllerTestPeer::VerifyModernCleanForFallback(*c, ctx)));
  ASSERT_EQ(win::sim::RemoveAdapter(staying), 0u);
}

}  // namespace
}  // namespace vx::wifi::testing
