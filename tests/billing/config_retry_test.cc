// The waits between configuration attempts.
#include "billing/config_retry.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/random_testing.h"
#include "base/time_format.h"
#include "billing/client.h"
#include "billing/config_error.h"

namespace vx::billing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Takes the parsed value without checking it, so it is meant for literals known to be well formed.
Clock::time_point At(std::string_view rfc3339) { return ParseRfc3339(rfc3339).value(); }

TEST(ConfigRetryTest, RetryAfterReadsAnyDecimalAndTheDateForms) {
  // The quarter second shows that dates are subtracted at full precision: 10:00:01 less
  // 10:00:00.250 is 750ms, and a date of 10:00:00 is already past and gives 0s.
  const Clock::time_point now = At("2026-12-15T10:00:00.250Z");
  struct Case {
    const char* header;
    SteadyDuration want;
  };
  // Results are held between 0s and 2s. The 32-digit numbers do not fit in 64 bits, so they must
  // saturate by sign, to 2s or 0s, and not be rejected or wrap around. Text that is neither a
  // whole number nor a date, such as "1.5" or a bare "+", gives 0s, the same as no header.
  const Case cases[] = {
      {"", 0s},
      {"   ", 0s},
      {"0", 0s},
      {"1", 1s},
      {" 1 ", 1s},
      {"0001", 1s},
      {"+1", 1s},
      {"2", 2s},
      {"120", 2s},
      {"99999999999999999999999999999999", 2s},
      {"-1", 0s},
      {"-99999999999999999999999999999999", 0s},
      {"-0", 0s},
      {"000", 0s},
      {"1.5", 0s},
      {"+", 0s},
      {"soon", 0s},
      {"Tue, 15 Dec 2026 10:00:01 GMT", 750ms},
      {"Tue, 15 Dec 2026 10:00:10 GMT", 2s},
      {"Tuesday, 15-Dec-26 10:00:01 GMT", 750ms},
      {"Tue Dec 15 10:00:01 2026", 750ms},
      {"Tue, 15 Dec 2026 09:59:59 GMT", 0s},
      {"Tue, 15 Dec 2026 10:00:00 GMT", 0s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRetryAfter(c.header, now), c.want) << '"' << c.header << '"';
  }
}

TEST(ConfigRetryTest, JitterStaysWithinAQuarterOfTheBase) {
  bool varied = false;
  // A quarter of 150ms is 37.5ms, hence the upper bound of 37500us below. The first draw is kept
  // for comparison, so a jitter that is constant, even within bounds, fails the test.
  SteadyDuration first = ConfigRetryJitter(150ms);
  for (int i = 0; i < 200; ++i) {
    const SteadyDuration j = ConfigRetryJitter(150ms);
    EXPECT_GE(j, 0ns);
    EXPECT_LE(j, 37500us);
    varied |= j != first;
  }
  EXPECT_TRUE(varied);
  // A quarter of 3ns rounds down to zero in whole nanoseconds, which leaves no range to draw from;
  // the function must return 0 there. 4ns is the smallest base with any room, at most 1ns.
  EXPECT_EQ(ConfigRetryJitter(3ns), 0ns);
  EXPECT_EQ(ConfigRetryJitter(0ns), 0ns);
  EXPECT_LE(ConfigRetryJitter(4ns), 1ns);
  // When random draws fail the jitter drops to zero and no error is raised, so a retry can still
  // go ahead on the base wait alone.
  vx::testing::ScopedRandomFailure no_random;
  EXPECT_EQ(ConfigRetryJitter(500ms), 0ns);
}

// A client whose waits are recorded, with a fixed jitter and clock.
struct WaitProbe {
  SteadyDuration jitter = 0ns;
  Clock::time_point now = At("2026-12-15T10:00:00Z");
  std::vector<SteadyDuration> waits;

  // The callbacks hold a pointer to this probe and read its fields when called, so the probe must
  // stay in place and outlive the client.
  Client MakeClient() {
    return NewClient("https://api.example.test", "1.9.12",
                     {.config_retry_wait =
                          [this](const Context&, SteadyDuration d) {
                            // The duration is recorded and an empty Error, meaning success,
                            // returned at once, so the table of waits runs without sleeping.
                            waits.push_back(d);
                            return Error();
                          },
                      .config_retry_jitter = [this](SteadyDuration) { return jitter; },
                      .config_now = [this] { return now; }});
  }
};

TEST(ConfigRetryTest, TheWaitIsBasePlusJitterOrRetryAfterAtMostTwoSeconds) {
  struct Case {
    int attempt;
    SteadyDuration jitter;
    const char* retry_after;
    SteadyDuration want;
  };
  // The base is 150ms for attempt 1 and 500ms for attempt 2, so a jitter of 125ms on the second
  // gives 625ms. A header that reads as 0s, such as "0" or a past date, leaves base plus jitter
  // standing: 150ms + 5ms = 155ms. The last row shows the two-second cap applies to the jittered
  // sum too, since 500ms + 10s becomes 2s.
  const Case cases[] = {
      {1, 0ns, "", 150ms},
      {1, 37500us, "", 187500us},
      {2, 0ns, "", 500ms},
      {2, 125ms, "", 625ms},
      {1, 10ms, "0", 160ms},
      {1, 0ns, "1", 1s},
      {2, 0ns, "1", 1s},
      {1, 0ns, "120", 2s},
      {2, 125ms, "Tue, 15 Dec 2026 10:00:10 GMT", 2s},
      {1, 5ms, "Tue, 15 Dec 2026 09:00:00 GMT", 155ms},
      {2, 10s, "", 2s},
  };
  for (const Case& c : cases) {
    WaitProbe probe{.jitter = c.jitter};
    Client client = probe.MakeClient();
    ASSERT_FALSE(client.WaitConfigRetry(Context(), c.attempt, c.retry_after));
    ASSERT_EQ(probe.waits.size(), 1u);
    EXPECT_EQ(probe.waits[0], c.want) << c.attempt << " " << c.retry_after;
  }
  WaitProbe probe;
  Client client = probe.MakeClient();
  // Attempts with no base wait are refused before the wait callback runs, which is why waits is
  // still empty afterwards.
  for (int attempt : {0, 3, -1}) {
    EXPECT_EQ(client.WaitConfigRetry(Context(), attempt, "").text(), "retry attempt invalid");
  }
  EXPECT_TRUE(probe.waits.empty());
}

TEST(ConfigRetryTest, TheDefaultWaitEndsWithItsContext) {
  EXPECT_FALSE(WaitForConfigRetry(Context(), 1ms));
  auto [ctx, cancel] = WithCancel(Context());
  // Cancels from a second thread while the test thread is inside the wait. The thread is declared
  // after cancel, so it is joined before the function it refers to is destroyed.
  std::jthread canceller([&cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Error err = WaitForConfigRetry(ctx, 60s);
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.text();
  // The bound is far above the 20ms delay and well below the 60s wait, so a slow machine does not
  // fail the test but a wait that ignores its context does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // This context has expired before the wait begins, so the wait must notice that on entry and
  // report the deadline.
  auto [expired, stop] = WithTimeout(Context(), 0ns);
  EXPECT_TRUE(Is(WaitForConfigRetry(expired, 60s), DeadlineExceeded()));
}

TEST(ConfigRetryTest, WaitErrorsTellADeadlineFromACancel) {
  // Both kinds share the "wait" phase, and the error passed in decides the rest: a deadline gives
  // domain "timeout" with timed_out set, a cancel gives "internal". A timed-out wait is still not
  // marked temporary. The original error stays in the chain, so Is() finds it.
  Error deadline = ConfigWaitError(2, DeadlineExceeded(), "id", "prime");
  const ConfigError* d = AsConfigError(deadline);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->phase, "wait");
  EXPECT_EQ(d->domain, "timeout");
  EXPECT_TRUE(d->timed_out);
  EXPECT_FALSE(d->temporary);
  EXPECT_EQ(d->safe_detail, "retry_wait_deadline_exceeded");
  EXPECT_EQ(d->attempts, 2);
  EXPECT_EQ(d->status, 0);
  EXPECT_EQ(d->request_id, "id");
  EXPECT_TRUE(Is(deadline, DeadlineExceeded()));

  Error canceled = ConfigWaitError(1, ContextCanceled(), "id", "prime");
  const ConfigError* c = AsConfigError(canceled);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->domain, "internal");
  EXPECT_FALSE(c->timed_out);
  EXPECT_EQ(c->safe_detail, "retry_wait_canceled");
  EXPECT_EQ(canceled.text(), "config wait/internal: retry_wait_canceled");
}

}  // namespace
}  // namespace vx::billing
