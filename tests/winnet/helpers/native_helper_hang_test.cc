// Children that do not answer in time (one past its own limit answers by
// itself: native_helper_child_test.cc). One that hangs whole is ended
// through its job and the caller gets the deadline (or its context's end),
// unless the child still left a reply worth reading.
#include <gtest/gtest.h>

#include <thread>

#include "base/fs.h"
#include "support/sim_machine.h"
#include "win/process.h"
#include "win/sim/core/testing.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/helpers/native_helper_phases.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/helpers/native_helper_test_works.h"
#include "winnet/helpers/native_helper_testing.h"

namespace vx::winnet {
namespace {

using std::chrono::milliseconds;
using testing::ScopedHelperPlay;
using testing::TestTunAuthority;

// A parent may let go of a child it could not reap; the task waiting for
// that child still calls into this test's machine, so each test waits for
// it before its machine goes away.
class NativeHelperHangTest : public vx::testing::SimMachineTest {
 protected:
  void TearDown() override {
    win::sim::ReleaseHeldCalls("WaitForSingleObject");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (RunningNativeHelperWatchersForTesting() > 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(RunningNativeHelperWatchersForTesting(), 0) << "a waiting task outlived its test";
  }
};

// A frozen child is ended whether or not it got as far as freezing.
constexpr milliseconds kShortBudget{500};
// For tests about replies, not time: four sanitizer children starting at
// once on a loaded machine can take longer than a helper's own limit.
const NativeHelperTimings kPatient{.limit = std::chrono::seconds(60)};

Context Budget(Canceller* cancel, milliseconds budget = kShortBudget) {
  auto [ctx, c] = WithTimeout(Context::Background(), budget);
  *cancel = std::move(c);
  return ctx;
}

TEST_F(NativeHelperHangTest, AFrozenChildIsEndedThroughItsJob) {
  ScopedHelperPlay play("freeze");
  // Only the job can end it.
  win::sim::InjectFault({.function = "TerminateProcess", .error = 5, .count = -1});
  Canceller cancel;
  auto ex = ExchangeWithNativeHelper(Budget(&cancel), "ics helper",
                                     {std::string(kIcsInspectHelper), "--timeout-ms=5000"},
                                     milliseconds(500), {});
  ASSERT_TRUE(ex.ok()) << ex.error().text();
  EXPECT_FALSE(ex->exited);
  EXPECT_TRUE(ex->reaped);
  EXPECT_TRUE(Is(ex->stopped_by, DeadlineExceeded()));
  EXPECT_EQ(ex->output, "");
  EXPECT_NE(ex->exit_code, 0u);
}

// The four parents at once (calls may overlap), each with a child that
// stops dead.
TEST_F(NativeHelperHangTest, EveryParentGivesTheDeadlineForAFrozenChild) {
  ScopedHelperPlay play("freeze");
  Result<bool> active = false;
  FirewallRuleState rule;
  Error restore;
  TunCleanupRun run;
  {
    std::jthread a([&] {
      Canceller cancel;
      active = HasActiveSharingNativeIsolated(Budget(&cancel));
    });
    std::jthread b([&] {
      Canceller cancel;
      rule = RunNativeFirewallHelper(Budget(&cancel), "ensure");
    });
    std::jthread c([&] {
      Canceller cancel;
      restore = RestoreLegacyBypassIPv6Isolated(Budget(&cancel));
    });
    std::jthread d([&] {
      Canceller cancel;
      run = RunNativeTunCleanupHelper(Budget(&cancel), TestTunAuthority());
    });
  }
  EXPECT_TRUE(Is(active.error(), DeadlineExceeded()));
  EXPECT_TRUE(Is(rule.error, DeadlineExceeded()));
  EXPECT_FALSE(rule.present);
  EXPECT_TRUE(Is(restore, DeadlineExceeded()));
  EXPECT_TRUE(Is(run.error, DeadlineExceeded()));
  EXPECT_EQ(run.removed, 0);
}

TEST_F(NativeHelperHangTest, ACancelledCallerGetsItsOwnError) {
  ScopedHelperPlay play("freeze");
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(300));
    cancel();
  });
  EXPECT_TRUE(Is(HasActiveSharingNativeIsolated(ctx).error(), ContextCanceled()));
}

TEST_F(NativeHelperHangTest, AChildThatCannotBeReapedLeavesOnlyTheDeadline) {
  ScopedHelperPlay play("answer_then_freeze");
  win::sim::InjectFault({.function = "TerminateJobObject", .error = 5, .count = -1});
  win::sim::InjectFault({.function = "TerminateProcess", .error = 5, .count = -1});
  Canceller cancel;
  auto ex = ExchangeWithNativeHelper(Budget(&cancel), "firewall helper",
                                     {std::string(kFirewallHelper), "--action=ensure"},
                                     milliseconds(500), {.reap_wait = milliseconds(50)});
  ASSERT_TRUE(ex.ok());
  EXPECT_FALSE(ex->exited);
  EXPECT_FALSE(ex->reaped);
  // What it wrote is never read.
  EXPECT_EQ(ex->output, "");
  EXPECT_TRUE(Is(ex->stopped_by, DeadlineExceeded()));
}

// A child that no termination ends (stuck in a driver, say) must not keep
// its parent: here its exit is never seen, as the waiting task's wait is
// held.
TEST_F(NativeHelperHangTest, AParentDoesNotWaitForAChildItCouldNotReap) {
  ScopedHelperPlay play("freeze");
  auto program = win::GetModuleFileNameW(nullptr);
  ASSERT_TRUE(program.ok());
  win::sim::InjectFault(
      {.function = "WaitForSingleObject", .argument = program.value, .hold = true, .count = -1});
  Canceller cancel;
  auto ex = ExchangeWithNativeHelper(Budget(&cancel), "ics helper",
                                     {std::string(kIcsInspectHelper), "--timeout-ms=5000"},
                                     milliseconds(500), {.reap_wait = milliseconds(50)});
  ASSERT_TRUE(ex.ok()) << ex.error().text();
  EXPECT_FALSE(ex->reaped);
  EXPECT_TRUE(Is(ex->stopped_by, DeadlineExceeded()));
  // Returned while its waiting task is still stuck.
  EXPECT_TRUE(win::sim::WaitForHeldCalls("WaitForSingleObject", 1, std::chrono::seconds(10)));
}

// A caller whose context ends once the child has answered and frozen:
// the same path as the timer's, without racing the child's start.
class EndedAfterAnswer {
 public:
  explicit EndedAfterAnswer(std::string_view helper)
      : marker_(testing::AnsweredMarker(helper)), pair_(WithCancel(Context::Background())) {
    watcher_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested() && !fs::Stat(marker_).ok()) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      pair_.second.Cancel();
    });
  }
  const Context& ctx() const { return pair_.first; }

 private:
  std::string marker_;
  std::pair<Context, Canceller> pair_;
  std::jthread watcher_;
};

TEST_F(NativeHelperHangTest, AReplyLeftBeforeHangingIsStillRead) {
  ScopedHelperPlay play("answer_then_freeze");
  Result<bool> active = false;
  FirewallRuleState rule;
  Error restore;
  TunCleanupRun run;
  {
    std::jthread a(
        [&] { active = HasActiveSharingNativeIsolated(EndedAfterAnswer("ics").ctx(), kPatient); });
    std::jthread b([&] {
      rule = RunNativeFirewallHelper(EndedAfterAnswer("firewall").ctx(), "ensure", kPatient);
    });
    std::jthread c([&] {
      restore = RestoreLegacyBypassIPv6Isolated(EndedAfterAnswer("ipv6").ctx(), kPatient);
    });
    std::jthread d([&] {
      run = RunNativeTunCleanupHelper(EndedAfterAnswer("tun").ctx(), TestTunAuthority(), kPatient);
    });
  }
  EXPECT_EQ(rule.error.text(), "firewall helper failed: phase=rule_property");
  EXPECT_EQ(restore.text(), "legacy IPv6 helper failed: phase=write");
  EXPECT_EQ(run.error.text(), "tun cleanup helper failed: phase=verify");
  EXPECT_EQ(run.removed, 1);
  // The sharing parent keeps only an error that names a sharing phase.
  ASSERT_FALSE(active.ok());
  EXPECT_EQ(active.error().text(), "HNetShare failed: phase=sharing_config");
}

}  // namespace
}  // namespace vx::winnet
