/*
 * Checks periodic waiting on a steady clock, and plain sleeps, both of which a context can cut
 * short. Wait blocks until next_tick and then moves it along a grid fixed by the first tick, so a
 * late call does not shift later ticks. The timing checks lean on lower bounds, grid multiples and
 * wide upper limits, which a loaded machine can still meet.
 */
#include "base/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlack = 5s;

TEST(TickerTest, TicksOnAGridWithoutDrift) {
  const auto start = SteadyClock::now();
  Ticker t(15ms, start + 15ms);
  for (int i = 1; i <= 4; ++i) {
    // Read before Wait, which moves next_tick past the tick it has just served.
    const SteadyTime tick = t.next_tick();
    ASSERT_TRUE(t.Wait(Context()).ok());
    EXPECT_GE(SteadyClock::now(), tick);
    // The next tick is on the grid, strictly after now.
    EXPECT_EQ((t.next_tick() - start) % 15ms, SteadyDuration::zero());
    EXPECT_GT(t.next_tick(), tick);
  }
  // The ticks are due at 15, 30, 45 and 60 ms, so four waits cannot finish earlier.
  EXPECT_GE(SteadyClock::now() - start, 60ms);
}

TEST(TickerTest, ALateCallerGetsOneTickAndSkipsTheMissedOnes) {
  const auto now = SteadyClock::now();
  const auto first = now - 55ms;  // five and a half intervals behind
  // Seen from now, the grid lies at -55, -45 and so on to -5, then +5 ms. A prompt Wait must leave
  // next_tick at +5, not at -45.
  Ticker t(10ms, first);
  ASSERT_TRUE(t.Wait(Context()).ok());  // at once
  const auto after = SteadyClock::now();
  EXPECT_LT(after - now, kSlack);
  EXPECT_EQ((t.next_tick() - first) % 10ms, SteadyDuration::zero());
  EXPECT_GT(t.next_tick(), now);
  EXPECT_LE(t.next_tick(), after + 10ms);
}

TEST(TickerTest, StopsWhenTheContextIsCancelled) {
  Ticker t(1h);
  auto [ctx, cancel] = WithCancel(Context());
  std::jthread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  const auto start = SteadyClock::now();
  Error err = t.Wait(ctx);
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_LT(SteadyClock::now() - start, kSlack);
  EXPECT_TRUE(Is(t.Wait(ctx), ContextCanceled()));  // stays stopped
}

TEST(TickerTest, ShortIntervalLoopEndsWithItsContext) {
  const auto start = SteadyClock::now();
  auto [ctx, cancel] = WithTimeout(Context(), 60ms);
  Ticker t(5ms);
  int ticks = 0;
  Error err;
  while (!(err = t.Wait(ctx))) ++ticks;
  EXPECT_TRUE(Is(err, DeadlineExceeded()));
  EXPECT_GE(ticks, 1);
  // One tick per interval that really passed, plus one at the edge: a
  // loaded machine may notice the deadline late, never tick faster.
  EXPECT_LE(ticks, (SteadyClock::now() - start) / 5ms + 1);
}

TEST(TickerTest, ResetRestartsTheGrid) {
  Ticker t(1h);
  const auto before = SteadyClock::now();
  // The pending tick was an hour away, so Reset has to replace it as well as the interval.
  t.Reset(10ms);
  EXPECT_EQ(t.interval(), 10ms);
  EXPECT_GE(t.next_tick(), before + 10ms);
  EXPECT_TRUE(t.Wait(Context()).ok());
}

TEST(TickerTest, NonPositiveIntervalIsOneMillisecond) {
  Ticker t(0s);
  EXPECT_EQ(t.interval(), 1ms);
}

TEST(SleepTest, SleepForReturnsOkOrTheContextsReason) {
  const auto start = SteadyClock::now();
  EXPECT_TRUE(SleepFor(Context(), 10ms).ok());
  EXPECT_GE(SteadyClock::now() - start, 10ms);

  auto [ctx, cancel] = WithTimeout(Context(), 10ms);
  EXPECT_TRUE(Is(SleepFor(ctx, 1h), DeadlineExceeded()));
  // ctx has already ended in the sleep above, so this one reports the same reason without waiting
  // out its hour.
  EXPECT_TRUE(Is(SleepUntil(ctx, SteadyClock::now() + 1h), DeadlineExceeded()));
}

}  // namespace
}  // namespace vx
