/*
 * Exercises a one-slot mailbox from both ends: Put overwrites an unread value and reports whether
 * it did, while TryReceive and Receive empty the slot. Receive takes a context and an optional
 * wait limit, and the tests tell its failures apart by error identity: wait timeout, cancellation
 * or context deadline. Helper threads sleep briefly first, so that the receiver is normally
 * already waiting when the event arrives.
 */
#include "base/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vx {
namespace {

using namespace std::chrono_literals;

// Limit for waits that should end far sooner; a passing run does not spend it.
constexpr auto kSlack = 5s;

TEST(MailboxTest, NewestValueReplacesAnUnreadOne) {
  Mailbox<std::string> box;
  EXPECT_FALSE(box.HasValue());
  EXPECT_FALSE(box.TryReceive().has_value());
  EXPECT_FALSE(box.Put("first"));
  EXPECT_TRUE(box.Put("second"));  // replaced "first"
  EXPECT_TRUE(box.Put("third"));
  EXPECT_TRUE(box.HasValue());
  EXPECT_EQ(box.TryReceive(), "third");
  EXPECT_FALSE(box.TryReceive().has_value());
  EXPECT_FALSE(box.Put("fourth"));  // the slot was empty again
}

TEST(MailboxTest, MoveOnlyValues) {
  Mailbox<std::unique_ptr<int>> box;
  box.Put(std::make_unique<int>(7));
  auto got = box.Receive(Context());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(**got, 7);
}

TEST(MailboxTest, ReceiveWaitsForAPut) {
  Mailbox<int> box;
  // Declared after box, so the jthread joins before the mailbox it captures by reference is
  // destroyed.
  std::jthread producer([&] {
    std::this_thread::sleep_for(20ms);
    box.Put(42);
  });
  auto got = box.Receive(Context(), kSlack);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, 42);
}

TEST(MailboxTest, ReceiveTimesOut) {
  Mailbox<int> box;
  const auto start = SteadyClock::now();
  auto got = box.Receive(Context(), 20ms);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), WaitTimedOut()));
  EXPECT_EQ(got.error().code(), "timeout");
  EXPECT_GE(SteadyClock::now() - start, 20ms);
}

TEST(MailboxTest, AnEndedContextWinsOverAWaitingValue) {
  Mailbox<int> box;
  box.Put(1);
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto got = box.Receive(ctx);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ContextCanceled()));
  EXPECT_EQ(box.TryReceive(), 1);  // still there for draining
}

TEST(MailboxTest, CancelWakesAWaitingReceiver) {
  Mailbox<int> box;
  // The parent's deadline only ends a receive the cancel failed to wake.
  auto [parent, stop_parent] = WithTimeout(Context(), kSlack);
  auto [ctx, cancel] = WithCancel(parent);
  // The init-capture gives the lambda an ordinary reference, since some compilers refuse to
  // capture a structured binding directly.
  std::jthread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto got = box.Receive(ctx);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ContextCanceled())) << got.error().text();
}

TEST(MailboxTest, ContextDeadlineEndsTheReceive) {
  Mailbox<int> box;
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  // The context's 20 ms run out long before the 5 s limit, so the error must be the context's and
  // not WaitTimedOut.
  auto got = box.Receive(ctx, kSlack);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), DeadlineExceeded()));
}

TEST(MailboxTest, PutRingsTheDoorbell) {
  Doorbell bell;
  Mailbox<int> box(&bell);
  EXPECT_FALSE(bell.TryConsume());
  box.Put(1);
  box.Put(2);
  EXPECT_TRUE(bell.TryConsume());
  EXPECT_FALSE(bell.TryConsume());  // two rings, one wake-up
}

}  // namespace
}  // namespace vx
