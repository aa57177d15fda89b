/*
 * Checks that a Doorbell wakes its waiter for a ring, a deadline or the end of a context, and
 * reports which of them happened. Rings do not add up: several before a wait count as one, and the
 * wait uses it up. That is why the last test, where a mailbox and a queue share one bell, empties
 * both sources after each wake-up.
 */
#include "base/doorbell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/mailbox.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlack = 5s;

TEST(DoorbellTest, PendingRingReturnsAtOnceAndResets) {
  Doorbell bell;
  bell.Ring();
  bell.Ring();
  auto w = bell.Wait(Context());
  EXPECT_TRUE(w.rung);
  EXPECT_FALSE(w.timed_out);
  EXPECT_FALSE(w.context_done);
  // Auto-reset: the two rings were one.
  auto again = bell.Wait(Context(), SteadyClock::now() + 10ms);
  EXPECT_FALSE(again.rung);
  EXPECT_TRUE(again.timed_out);
}

TEST(DoorbellTest, DeadlineTimesOut) {
  Doorbell bell;
  // Taken before the deadline is computed from it, so the elapsed time can be compared with the
  // full 20ms.
  const auto start = SteadyClock::now();
  auto w = bell.Wait(Context(), start + 20ms);
  EXPECT_TRUE(w.timed_out);
  EXPECT_FALSE(w.rung);
  EXPECT_FALSE(w.context_done);
  EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(DoorbellTest, ContextEndWakesTheWaiter) {
  Doorbell bell;
  // The parent's deadline only ends a waiter the cancel failed to wake.
  auto [parent, stop_parent] = WithTimeout(Context(), kSlack);
  auto [ctx, cancel] = WithCancel(parent);
  // The init-capture gives the lambda a plain reference to the canceller. The canceller is
  // declared before the thread, so it is still alive when the thread is joined.
  std::jthread t([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto w = bell.Wait(ctx);
  EXPECT_TRUE(w.context_done);
  EXPECT_FALSE(w.rung);
  EXPECT_FALSE(w.timed_out);
  EXPECT_TRUE(Is(ctx.Err(), ContextCanceled())) << ctx.Err().text();
}

TEST(DoorbellTest, RingFromAnotherThreadWakesTheWaiter) {
  Doorbell bell;
  std::jthread t([&bell] {
    std::this_thread::sleep_for(20ms);
    bell.Ring();
  });
  auto w = bell.Wait(Context(), SteadyClock::now() + kSlack);
  EXPECT_TRUE(w.rung);
}

// One task waits on a mailbox, a queue and its context through one bell.
TEST(DoorbellTest, SelectOverSeveralSources) {
  // Declared first, since both sources keep a pointer to it and the threads ring it through them.
  Doorbell bell;
  Mailbox<std::string> status(&bell);
  BoundedQueue<int> events(100, &bell);
  auto [ctx, cancel] = WithCancel(Context());

  constexpr int kEvents = 50;
  std::jthread event_source([&] {
    for (int i = 0; i < kEvents; ++i) {
      // The result can be ignored: 50 events fit into a queue of 100 even if none has been
      // received.
      events.TryPut(i);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::jthread status_source([&] {
    for (int i = 0; i < 5; ++i) status.Put("status " + std::to_string(i));
  });

  int got_events = 0;
  std::string last_status;
  const auto give_up = SteadyClock::now() + kSlack;
  // One ring may stand for several puts, so each wake-up drains both sources until they are empty.
  // Taking one item per ring could leave the rest behind with no further ring to announce them.
  // Intermediate statuses may be missed; only the last one is required.
  while (got_events < kEvents || last_status != "status 4") {
    auto w = bell.Wait(ctx, give_up);
    ASSERT_FALSE(w.timed_out) << "events " << got_events << " status " << last_status;
    while (auto s = status.TryReceive()) last_status = *s;
    while (auto e = events.TryReceive()) {
      // A single thread puts the numbers in rising order, so the running count is also the next
      // value expected.
      EXPECT_EQ(*e, got_events);
      ++got_events;
    }
  }
  EXPECT_EQ(got_events, kEvents);
  EXPECT_EQ(last_status, "status 4");

  cancel();
  // A ring may still be pending from an item that was drained before its ring was consumed, so
  // only context_done is checked.
  auto w = bell.Wait(ctx);
  EXPECT_TRUE(w.context_done);
}

}  // namespace
}  // namespace vx
