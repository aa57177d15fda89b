/*
 * Checks that a span becomes one event in the reporter's buffer when it is first finished, with
 * its duration taken from the steady clock. Most tests move that clock by hand between Begin and
 * the finish, so durations are exact and no test has to sleep.
 */
#include "telemetry/span.h"

#include <gtest/gtest.h>

#include <chrono>

#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class SpanTest : public ReporterTest {
 protected:
  // The clock function keeps a pointer to steady_. The fixture outlives the reporter, which is a
  // local of the test body.
  Reporter MakeTimed() {
    ReporterOptions options;
    options.steady_clock = steady_.AsFunction();
    return Make(std::move(options));
  }
  ManualSteadyClock steady_;
};

TEST_F(SpanTest, OkRecordsTheStepWithItsSteadyDuration) {
  Reporter r = MakeTimed();
  Span span = r.Begin("config_fetch");
  steady_.Advance(microseconds(1900));
  span.OK({{"node_id", "0123456789ab"}});
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].step, "config_fetch");
  EXPECT_EQ(events[0].result, "ok");
  EXPECT_EQ(events[0].error_code, "");
  EXPECT_EQ(events[0].error_msg, "");
  // 1900 microseconds are cut down to 1 ms, not rounded to 2.
  EXPECT_EQ(events[0].duration_ms, 1);
  EXPECT_EQ(events[0].extra, Extra({{"node_id", "0123456789ab"}}));
}

TEST_F(SpanTest, FailCarriesCodeAndCauseText) {
  Reporter r = MakeTimed();
  Span with_cause = r.Begin("engine_start");
  with_cause.Fail("tun_create_failed", Wrap(MakeError("access denied"), "create adapter"));
  Span without_cause = r.Begin("engine_start");
  without_cause.Fail("tun_create_failed", Error());
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "tun_create_failed");
  // Wrap puts its text before the cause, joined by a colon. An empty Error, as in the second span,
  // leaves the message empty.
  EXPECT_EQ(events[0].error_msg, "create adapter: access denied");
  EXPECT_EQ(events[1].error_msg, "");
}

TEST_F(SpanTest, OnlyTheFirstFinishCounts) {
  Reporter r = MakeTimed();
  Span span = r.Begin("disconnect");
  span.OK();
  span.OK();
  span.Fail("late", MakeError("x"));
  ASSERT_EQ(Buffered(r).size(), 1u);
  EXPECT_EQ(Buffered(r)[0].result, "ok");
}

TEST_F(SpanTest, MovedSpanFinishesOnceThroughItsNewOwner) {
  Reporter r = MakeTimed();
  Span first = r.Begin("teardown");
  Span second = std::move(first);
  first.OK();  // moved-from: nothing
  second.OK();
  Span third;
  third = std::move(second);
  // The finished state moves along with the span, so this adds no second event.
  third.OK();
  EXPECT_EQ(Buffered(r).size(), 1u);
}

TEST_F(SpanTest, WallClockStepsDoNotChangeDurations) {
  // Shared with the clock function, so the test can step the wall clock while a span is open.
  auto wall = std::make_shared<std::chrono::system_clock::time_point>(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(kFixedUnixMillis)));
  ReporterOptions options;
  options.steady_clock = steady_.AsFunction();
  options.wall_clock = [wall] { return *wall; };
  Reporter r = Make(std::move(options));

  Span back = r.Begin("hotspot_start");
  *wall -= std::chrono::hours(1);
  steady_.Advance(milliseconds(250));
  back.OK();
  Span forward = r.Begin("hotspot_start");
  *wall += std::chrono::hours(24 * 365);
  steady_.Advance(milliseconds(40));
  forward.OK();

  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].duration_ms, 250);
  EXPECT_EQ(events[1].duration_ms, 40);
  // The timestamp is taken at the finish: the clock went back one hour, 3600000 ms, after Begin.
  EXPECT_EQ(events[0].ts, kFixedUnixMillis - 3600000) << "timestamps follow the wall clock";
}

TEST(SpanWithoutReporterTest, RecordsNothingAndDoesNotCrash) {
  Span defaulted;
  defaulted.OK();
  defaulted.Fail("x", MakeError("y"));
  // The temporary reporter is gone before the span is finished, so the span must not depend on it.
  Span absent = Reporter().Begin("step");
  absent.OK({{"k", 1}});
  absent.Fail("x", MakeError("y"));
}

}  // namespace
}  // namespace vx::telemetry
