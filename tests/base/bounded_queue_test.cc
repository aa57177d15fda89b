/*
 * Checks BoundedQueue from both ends: putting never waits and reports a refusal by returning
 * false, while receiving can wait for an item, a close, a timeout or the end of a context. Closing
 * refuses new items but lets the queued ones out first. The threaded tests pass a long timeout to
 * Receive, so a lost wake-up fails with the wrong error instead of hanging the run.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace vx {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlack = 5s;

TEST(BoundedQueueTest, DropsWhenFull) {
  BoundedQueue<int> q(3);
  EXPECT_EQ(q.capacity(), 3u);
  int dropped = 0;
  // With room for three, 0, 1 and 2 go in, and 3 and 4 are refused.
  for (int i = 0; i < 5; ++i) {
    if (!q.TryPut(i)) ++dropped;
  }
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(q.size(), 3u);
  // First in, first out; the refused ones are not there.
  EXPECT_EQ(q.TryReceive(), 0);
  EXPECT_EQ(q.TryReceive(), 1);
  EXPECT_TRUE(q.TryPut(9));  // room again
  EXPECT_EQ(q.TryReceive(), 2);
  EXPECT_EQ(q.TryReceive(), 9);
  EXPECT_FALSE(q.TryReceive().has_value());
}

TEST(BoundedQueueTest, ZeroCapacityMeansOne) {
  BoundedQueue<int> q(0);
  EXPECT_EQ(q.capacity(), 1u);
  EXPECT_TRUE(q.TryPut(1));
  EXPECT_FALSE(q.TryPut(2));
}

TEST(BoundedQueueTest, CloseLetsReceiversDrainThenSeeClosed) {
  BoundedQueue<int> q(4);
  ASSERT_TRUE(q.TryPut(1));
  ASSERT_TRUE(q.TryPut(2));
  q.Close();
  q.Close();  // idempotent
  EXPECT_TRUE(q.closed());
  EXPECT_FALSE(q.TryPut(3));
  auto a = q.Receive(Context());
  auto b = q.Receive(Context());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, 1);
  EXPECT_EQ(*b, 2);
  auto end = q.Receive(Context());
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(Is(end.error(), QueueClosed()));
  EXPECT_EQ(end.error().code(), "queue_closed");
  EXPECT_FALSE(q.TryReceive().has_value());
}

TEST(BoundedQueueTest, CloseWakesAWaitingReceiver) {
  BoundedQueue<int> q(1);
  std::jthread closer([&] {
    std::this_thread::sleep_for(20ms);
    q.Close();
  });
  // A receiver that Close failed to wake would return after kSlack with WaitTimedOut, and the
  // check for QueueClosed would fail.
  auto got = q.Receive(Context(), kSlack);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), QueueClosed()));
}

TEST(BoundedQueueTest, ReceiveTimesOutAndHonoursTheContext) {
  BoundedQueue<int> q(1);
  auto timed = q.Receive(Context(), 10ms);
  ASSERT_FALSE(timed.ok());
  EXPECT_TRUE(Is(timed.error(), WaitTimedOut()));

  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  auto ended = q.Receive(ctx);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(Is(ended.error(), DeadlineExceeded()));
}

TEST(BoundedQueueTest, ProducersAndAConsumer) {
  // 4 producers times 200 items is 800, below the capacity of 1000, so a refused put is an error
  // here.
  BoundedQueue<int> q(1000);
  constexpr int kProducers = 4, kEach = 200;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&q, p] {
        // Gives each item a distinct number: producer 3 with i = 199 puts 799, the last index of
        // seen.
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(q.TryPut(p * kEach + i));
      });
    }
  }
  q.Close();
  std::vector<bool> seen(kProducers * kEach, false);
  int count = 0;
  for (;;) {
    auto v = q.Receive(Context(), kSlack);
    if (!v.ok()) {
      EXPECT_TRUE(Is(v.error(), QueueClosed()));
      break;
    }
    EXPECT_FALSE(seen[*v]);
    seen[*v] = true;
    ++count;
  }
  EXPECT_EQ(count, kProducers * kEach);
}

TEST(BoundedQueueTest, PutAndCloseRingTheDoorbell) {
  // Declared before the queue, which holds a pointer to it, so the bell is destroyed after the
  // queue.
  Doorbell bell;
  BoundedQueue<int> q(1, &bell);
  // TryConsume takes the pending ring, so each check below sees just what happened since the
  // previous one.
  q.TryPut(1);
  EXPECT_TRUE(bell.TryConsume());
  EXPECT_FALSE(q.TryPut(2));  // refused: no ring
  EXPECT_FALSE(bell.TryConsume());
  q.Close();
  EXPECT_TRUE(bell.TryConsume());
}

}  // namespace
}  // namespace vx
