/*
 * Checks how a Context ends and who learns of it: by its canceller, by its deadline or through its
 * parent, with the first reason kept from then on. WithCancel, WithTimeout and WithDeadline each
 * return a context and a Canceller, and the canceller ends the context when called or destroyed
 * unless it was released. The tests observe the end through Done, Err, Wait and the stop token.
 * Waits that should be cut short are capped by kSlack, so a missed wake-up fails rather than
 * hangs. The last test counts internal states and timers to show that ended children are freed.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vx {
namespace {

using namespace std::chrono_literals;

// Generous upper bound for "promptly" on a loaded, sanitised CI machine.
constexpr auto kSlack = 5s;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  EXPECT_FALSE(bg.Deadline().has_value());
  // A background context has nothing that could request a stop, so its token reports that a stop
  // is impossible, not merely that none was requested.
  EXPECT_FALSE(bg.StopToken().stop_possible());
  EXPECT_FALSE(bg.Wait(5ms));
  EXPECT_FALSE(Context().Done());
}

TEST(ContextTest, CancelEndsWithContextCanceled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Err().ok());
  EXPECT_FALSE(ctx.StopToken().stop_requested());
  EXPECT_FALSE(ctx.Wait(1ms));

  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled()));
  EXPECT_FALSE(Is(ctx.Err(), DeadlineExceeded()));
  EXPECT_EQ(ctx.Err().code(), "context_canceled");
  EXPECT_EQ(ctx.Err().text(), "context canceled");
  EXPECT_TRUE(ctx.StopToken().stop_requested());
  EXPECT_TRUE(ctx.Wait(0ms));
  // The context has ended already, so this returns true at once instead of waiting an hour.
  EXPECT_TRUE(ctx.WaitUntil(SteadyClock::now() + 1h));
  cancel();  // again: harmless, reason unchanged
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled()));
}

TEST(ContextTest, CopiesShareOneState) {
  auto [ctx, cancel] = WithCancel(Context());
  Context copy = ctx;
  cancel.Cancel();
  EXPECT_TRUE(copy.Done());
  EXPECT_TRUE(Is(copy.Err(), ContextCanceled()));
}

TEST(ContextTest, CancellerDestructionCancels) {
  Context ctx;
  {
    // The canceller lives only in this block, while the copy in ctx outlives it and shows what its
    // destruction did.
    auto [c, cancel] = WithCancel(Context());
    ctx = c;
    EXPECT_FALSE(ctx.Done());
  }
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled()));
}

TEST(ContextTest, ReleasedCancellerDoesNotCancel) {
  Context ctx;
  {
    auto [c, cancel] = WithCancel(Context());
    ctx = c;
    // Gives up the right to cancel: the canceller turns false and its destructor leaves the
    // context running.
    cancel.Release();
    EXPECT_FALSE(cancel);
  }
  EXPECT_FALSE(ctx.Done());
}

TEST(ContextTest, MovedCancellerCancelsOnlyOnce) {
  auto [ctx, cancel] = WithCancel(Context());
  Canceller moved = std::move(cancel);
  EXPECT_FALSE(cancel);  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_TRUE(moved);
  cancel.Cancel();  // a moved-from canceller does nothing
  EXPECT_FALSE(ctx.Done());
  moved();
  EXPECT_TRUE(ctx.Done());
}

TEST(ContextTest, MoveAssignCancelsThePreviousContext) {
  auto [first, cancel] = WithCancel(Context());
  auto [second, other] = WithCancel(Context());
  // The assignment drops the canceller's hold on first, which cancels it, and takes over second,
  // which must keep running until cancel is called again.
  cancel = std::move(other);
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(second.Done());
  cancel();
  EXPECT_TRUE(second.Done());
}

TEST(ContextTest, TimeoutEndsWithDeadlineExceeded) {
  // Taken before the context is made, so the deadline cannot be earlier than start + 50ms.
  const auto start = SteadyClock::now();
  auto [ctx, cancel] = WithTimeout(Context(), 50ms);
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_GE(*ctx.Deadline(), start + 50ms);
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Wait(kSlack));
  const auto elapsed = SteadyClock::now() - start;
  // Leaves 5ms of tolerance below the 50ms timeout.
  EXPECT_GE(elapsed, 45ms);
  EXPECT_LT(elapsed, kSlack);
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
  EXPECT_EQ(ctx.Err().code(), "deadline_exceeded");
  EXPECT_EQ(ctx.Err().text(), "context deadline exceeded");
  cancel();  // after the deadline: the reason stays
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
}

TEST(ContextTest, CancelBeforeDeadlineWins) {
  auto [ctx, cancel] = WithTimeout(Context(), 1h);
  cancel();
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled()));
}

// A deadline that has passed, or a zero timeout, must end the context before the call returns:
// nothing here waits, so a context left for the timer thread to end later would fail.
TEST(ContextTest, PastDeadlineEndsAtOnce) {
  auto [ctx, cancel] = WithDeadline(Context(), SteadyClock::now() - 1s);
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
  auto [zero, cancel_zero] = WithTimeout(Context(), 0s);
  EXPECT_TRUE(Is(zero.Err(), DeadlineExceeded()));
}

TEST(ContextTest, HugeTimeoutSaturates) {
  // Adding the largest duration to the current time would overflow, so the sum has to stop at
  // SteadyTime::max(). A wrapped value would lie in the past and end the context at once.
  auto [ctx, cancel] = WithTimeout(Context(), SteadyDuration::max());
  ASSERT_TRUE(ctx.Deadline().has_value());
  EXPECT_EQ(*ctx.Deadline(), SteadyTime::max());
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Wait(1ms));
  EXPECT_EQ(SaturatingAdd(SteadyTime::max() - 1s, 1h), SteadyTime::max());
  // Saturation works downwards too: one second above the minimum, less an hour, stays at the
  // minimum.
  EXPECT_EQ(SaturatingAdd(SteadyTime::min() + 1s, -1h), SteadyTime::min());
}

TEST(ContextTest, StopTokenFiresAtTheDeadlineWithoutPolling) {
  auto [ctx, cancel] = WithTimeout(Context(), 30ms);
  std::promise<std::thread::id> fired;
  // Declared after the promise, so it is destroyed first. Its destructor waits for a callback
  // running on another thread, which keeps the promise alive until set_value has returned.
  std::stop_callback cb(ctx.StopToken(), [&fired] { fired.set_value(std::this_thread::get_id()); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(kSlack), std::future_status::ready);
  // The timer thread ended it, not this one (which only waited on a future).
  EXPECT_NE(f.get(), std::this_thread::get_id());
  EXPECT_TRUE(Is(ctx.Err(), DeadlineExceeded()));
}

TEST(ContextTest, StopCallbackRunsInTheCancellingThread) {
  auto [ctx, cancel] = WithCancel(Context());
  std::thread::id ran_on;
  // The callback runs inside cancel(), on the same thread, so ran_on needs no lock and is set by
  // the time cancel() returns.
  std::stop_callback cb(ctx.StopToken(), [&] { ran_on = std::this_thread::get_id(); });
  cancel();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Parent → child (→ grandchild) with the parent's reason.
struct PropagationCase {
  const char* name;
  bool by_deadline;  // the parent ends by its deadline, else by cancel
};

class PropagationTest : public ::testing::TestWithParam<PropagationCase> {};

TEST_P(PropagationTest, ChildrenEndWithTheParentsReason) {
  const auto& tc = GetParam();
  auto [parent, cancel_parent] =
      tc.by_deadline ? WithTimeout(Context(), 30ms) : WithCancel(Context());
  auto [child, cancel_child] = WithCancel(parent);
  // Its own deadline is an hour away, so a DeadlineExceeded seen within kSlack must have come down
  // from the parent.
  auto [grandchild, cancel_grandchild] = WithTimeout(child, 1h);
  // Has no link to the parent, so it must still be running at the end.
  auto [sibling, cancel_sibling] = WithCancel(Context());
  EXPECT_FALSE(child.Done());
  if (!tc.by_deadline) cancel_parent();
  // Waits at the far end of the chain. The parent and the child are then checked without a wait,
  // so they must report their reason by the time the grandchild wakes.
  ASSERT_TRUE(grandchild.Wait(kSlack));
  const Error& want = tc.by_deadline ? DeadlineExceeded() : ContextCanceled();
  EXPECT_TRUE(Is(parent.Err(), want));
  EXPECT_TRUE(Is(child.Err(), want));
  EXPECT_TRUE(Is(grandchild.Err(), want));
  EXPECT_TRUE(child.StopToken().stop_requested());
  EXPECT_TRUE(grandchild.StopToken().stop_requested());
  EXPECT_FALSE(sibling.Done());
}

// The name function turns each case into a readable test suffix, which must be unique and made of
// characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Reasons, PropagationTest,
                         ::testing::Values(PropagationCase{"cancel", false},
                                           PropagationCase{"deadline", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The parent's end cannot reach a child that did not exist yet, so creation itself must take over
// the parent's reason, even for a child with its own later deadline.
TEST(ContextTest, ChildOfAnEndedParentIsEndedAtOnce) {
  auto [parent, cancel] = WithCancel(Context());
  cancel();
  auto [child, c1] = WithCancel(parent);
  auto [timed, c2] = WithTimeout(parent, 1h);
  EXPECT_TRUE(Is(child.Err(), ContextCanceled()));
  EXPECT_TRUE(Is(timed.Err(), ContextCanceled()));
}

TEST(ContextTest, CancellingAChildLeavesTheParent) {
  auto [parent, cancel_parent] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

// A child may shorten the parent's deadline but not extend it: under a parent at now + 1h, asking
// for 2h gives 1h and asking for 30min gives 30min. A plain WithCancel child reports the inherited
// hour.
TEST(ContextTest, DeadlineIsTheEarliestOfTheChain) {
  const auto now = SteadyClock::now();
  auto [parent, c1] = WithDeadline(Context(), now + 1h);
  auto [later, c2] = WithDeadline(parent, now + 2h);
  auto [earlier, c3] = WithDeadline(parent, now + 30min);
  auto [plain, c4] = WithCancel(parent);
  EXPECT_EQ(*parent.Deadline(), now + 1h);
  EXPECT_EQ(*later.Deadline(), now + 1h);
  EXPECT_EQ(*earlier.Deadline(), now + 30min);
  EXPECT_EQ(*plain.Deadline(), now + 1h);
  auto [none, c5] = WithCancel(Context());
  EXPECT_FALSE(none.Deadline().has_value());
}

// The child asks for an hour but must end after about 30ms, when its parent does.
TEST(ContextTest, ALaterChildDeadlineEndsThroughTheParent) {
  auto [parent, c1] = WithTimeout(Context(), 30ms);
  auto [child, c2] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Wait(kSlack));
  EXPECT_TRUE(Is(child.Err(), DeadlineExceeded()));
}

TEST(ContextTest, WrappedErrorsStillMatch) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  // Each Wrap puts its text in front, so the outermost step reads first, while Is and HasCode
  // still find the original error underneath.
  Error err = Wrap(Wrap(ctx.Err(), "fetch config"), "connect");
  EXPECT_EQ(err.text(), "connect: fetch config: context canceled");
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_FALSE(Is(err, DeadlineExceeded()));
  EXPECT_TRUE(IsContextError(err));
  EXPECT_TRUE(HasCode(err, "context_canceled"));
  EXPECT_FALSE(IsContextError(MakeError("x", "other")));
  // A look-alike is not the sentinel.
  EXPECT_FALSE(Is(MakeError("context_canceled", "context canceled"), ContextCanceled()));
}

TEST(ContextTest, WaitTimesOutWhileRunning) {
  auto [ctx, cancel] = WithCancel(Context());
  const auto start = SteadyClock::now();
  EXPECT_FALSE(ctx.Wait(20ms));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
  // A time already past gives false at once, since the context is still running.
  EXPECT_FALSE(ctx.WaitUntil(SteadyClock::now() - 1s));
}

TEST(ContextTest, CancelWakesEveryWaiter) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<int> woke{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, c = ctx] {
      // A thread may get here before or after the cancel below. A child made too late is born
      // ended, so its Wait also returns true and the count does not depend on timing.
      auto [child, cc] = WithCancel(c);
      if (child.Wait(kSlack)) woke.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(10ms);
  cancel();
  // The count is complete only once the threads have been joined.
  waiters.clear();  // joins
  EXPECT_EQ(woke.load(), 8);
}

// Races the child's own cancel against the one coming from its parent. Both give ContextCanceled,
// so whichever wins, the child must report that reason and a requested stop; repeating the race
// tries different interleavings.
TEST(ContextTest, ConcurrentCancelAndParentEndAgreeOnOneReason) {
  for (int round = 0; round < 200; ++round) {
    auto [parent, cancel_parent] = WithCancel(Context());
    auto [child, cancel_child] = WithCancel(parent);
    std::jthread t([&cancel_parent = cancel_parent] { cancel_parent(); });
    cancel_child();
    // After the join both cancels have finished, so the checks see the settled state.
    t.join();
    EXPECT_TRUE(Is(child.Err(), ContextCanceled()));
    EXPECT_TRUE(child.StopToken().stop_requested());
  }
}

TEST(ContextTest, DeadChildrenDoNotStayWithTheirParent) {
  auto [parent, cancel] = WithTimeout(Context(), 1h);
  // The baseline is taken after the parent exists, so it includes the parent's state and timer.
  const size_t states = context_internal::LiveStateCountForTesting();
  const size_t timers = context_internal::TimerQueueSizeForTesting();
  // Makes three short-lived children per round, 3000 in all. If the parent or the timer queue held
  // on to them, the counts below would be above the baseline.
  for (int i = 0; i < 1000; ++i) {
    auto [a, ca] = WithCancel(parent);
    auto [b, cb] = WithTimeout(a, 30min);  // earlier than the parent: in the timer
    auto [c, cc] = WithTimeout(parent, 10min);
    cc.Release();  // not cancelled: only the last Context copy keeps it
  }
  EXPECT_EQ(context_internal::LiveStateCountForTesting(), states);
  EXPECT_EQ(context_internal::TimerQueueSizeForTesting(), timers);
  EXPECT_FALSE(parent.Done());
  // A kept child stays alive through its own handles only.
  auto [kept, ck] = WithCancel(parent);
  EXPECT_EQ(context_internal::LiveStateCountForTesting(), states + 1);
  cancel();
  EXPECT_TRUE(kept.Done());
}

}  // namespace
}  // namespace vx
