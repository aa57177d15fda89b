/*
 * Checks what NewBackend refuses, which durations it fills in, and how the two real waits end. No
 * attempt is started, so a journal wrapped around a null store is enough. In the wait tests a 1h
 * limit marks a wait that has to end through a value, a close or a cancellation, since the timer
 * would hang the test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

// The platform is checked before the journal: a backend given only a journal still gets the
// platform's error.
TEST(NewBackendTest, NilChecksInOrder) {
  EXPECT_EQ(NewBackend({}).error().text(), "nil modern hotspot platform");
  BackendOptions o;
  o.journal = std::make_shared<RecordingJournal>(nullptr);
  EXPECT_EQ(NewBackend(o).error().text(), "nil modern hotspot platform");
  o.journal = nullptr;
  o.platform = MakeFakePlatform();
  EXPECT_EQ(NewBackend(o).error().text(), "nil modern hotspot journal");
}

TEST(NewBackendTest, Defaults) {
  struct Case {
    const char* name;
    SteadyDuration given;
    SteadyDuration start, stop, ready, poll, stable;
  };
  // A negative value counts as unset for four of the durations. The ready timeout is the
  // exception: 0s becomes 15s, but -1s becomes 0s.
  const Case cases[] = {
      {"zero", 0s, 30s, 15s, 15s, 1s, 2s},
      {"negative", -1s, 30s, 15s, 0s, 1s, 2s},
      {"set", 3s, 3s, 3s, 3s, 3s, 3s},
  };
  for (const Case& c : cases) {
    BackendOptions o;
    o.platform = MakeFakePlatform();
    o.journal = std::make_shared<RecordingJournal>(nullptr);
    o.start_timeout = o.stop_timeout = o.profile_ready_timeout = o.profile_poll_interval =
        o.profile_stable_window = c.given;
    auto b = NewBackend(o);
    ASSERT_TRUE(b.ok()) << c.name;
    EXPECT_EQ((*b)->start_timeout(), c.start) << c.name;
    EXPECT_EQ((*b)->stop_timeout(), c.stop) << c.name;
    EXPECT_EQ((*b)->profile_ready_timeout(), c.ready) << c.name;
    EXPECT_EQ((*b)->profile_poll_interval(), c.poll) << c.name;
    EXPECT_EQ((*b)->profile_stable_window(), c.stable) << c.name;
  }
}

TEST(WaitsTest, WaitContext) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(WaitContext(ctx, 0s)) << "no time: the context is not looked at";
  EXPECT_FALSE(WaitContext(ctx, -1s));
  EXPECT_TRUE(Is(WaitContext(ctx, 1h), ContextCanceled()));
  EXPECT_FALSE(WaitContext(Context::Background(), 1ms));
}

TEST(WaitsTest, WaitProfileSignal) {
  ChangeQueue q;
  ProfileSignal timer = WaitProfileSignal(Context::Background(), &q, 1ms);
  EXPECT_FALSE(timer.received);
  EXPECT_FALSE(timer.error);

  q.Offer(4);
  ProfileSignal got = WaitProfileSignal(Context::Background(), &q, 1h);
  EXPECT_TRUE(got.received);
  EXPECT_EQ(got.generation, 4u);

  // The queue was emptied by the read above, so only the cancellation can end this wait, whether
  // it comes before or during it.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&cancel = cancel] { cancel(); });
  ProfileSignal ended = WaitProfileSignal(ctx, &q, 1h);
  EXPECT_TRUE(Is(ended.error, ContextCanceled()));
  EXPECT_FALSE(ended.received);

  // A closed queue gives the same signal as a timer that ran out, neither received nor error. A
  // caller that must tell them apart has to ask the queue.
  q.Close();
  ProfileSignal closed = WaitProfileSignal(Context::Background(), &q, 1h);
  EXPECT_FALSE(closed.received);
  EXPECT_FALSE(closed.error);

  // An ended context needs no queue to be reported, but with no time to wait it is not looked at.
  auto [ended_ctx, cancel2] = WithCancel(Context::Background());
  cancel2();
  EXPECT_TRUE(Is(WaitProfileSignal(ended_ctx, nullptr, 1h).error, ContextCanceled()));
  EXPECT_FALSE(WaitProfileSignal(ended_ctx, nullptr, 0s).error);
}

}  // namespace
}  // namespace vx::modernhotspot::testing
