/*
 * Pins down the queue between a notifier and one waiting reader: it holds a single unread value,
 * and a wait reports a timeout, a close and an ended context as different errors.
 */
#include "modernhotspot/change_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vx::modernhotspot {
namespace {

using namespace std::chrono_literals;

TEST(ChangeQueueTest, TheNewestUnreadValueWins) {
  ChangeQueue q;
  q.Offer(1);
  q.Offer(3);
  EXPECT_EQ(q.TryReceive(), 3u);
  EXPECT_EQ(q.TryReceive(), std::nullopt);
  auto r = q.Receive(Context::Background(), 1ms);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), WaitTimedOut()));
}

TEST(ChangeQueueTest, CloseEndsAWaitAndEveryLaterOne) {
  ChangeQueue q;
  // The close may land before or during the Receive, and both must give QueueClosed.
  std::jthread closer([&] { q.Close(); });
  auto r = q.Receive(Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), QueueClosed()));
  q.Offer(5);  // ignored once closed
  EXPECT_TRUE(Is(q.Receive(Context::Background(), 1h).error(), QueueClosed()));
}

TEST(ChangeQueueTest, AnEndedContextWins) {
  ChangeQueue q;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  q.Offer(2);
  EXPECT_TRUE(Is(q.Receive(ctx).error(), ContextCanceled()));
  // The refused Receive did not consume the value, so it can still be read.
  EXPECT_EQ(q.TryReceive(), 2u);
}

}  // namespace
}  // namespace vx::modernhotspot
