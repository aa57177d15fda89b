/*
 * Drives a logger, or the naming functions directly, with chosen instants and checks that the log
 * file follows the machine's local calendar day. The logger test moves the fixture's clock between
 * two writes and then looks at the folder. The naming tests check which names count as log files
 * and which date an instant gets in simulated time zones, including one whose conversion fails.
 */
#include <gtest/gtest.h>

#include "client_log_fixture.h"
#include "win/errors.h"

namespace vx::clientlog {
namespace {

class DateRolloverTest : public ClientLogTest {};

TEST_F(DateRolloverTest, FirstWriteOfANewLocalDayStartsItsOwnFile) {
  auto log = NewLogger();
  const std::string day_one = CurrentName();
  ASSERT_FALSE(log->Write(ValidRecord("before_midnight")));
  // The logger reads this same clock through AsFunction(), so the jump reaches it without a new
  // logger. CurrentName() depends on the clock too, hence one call before the jump and one after.
  clock_.Set(clock_.Now() + std::chrono::hours(24));
  const std::string day_two = CurrentName();
  ASSERT_NE(day_one, day_two);
  ASSERT_FALSE(log->Write(ValidRecord("after_midnight")));

  EXPECT_EQ(Names(), (std::vector<std::string>{day_one, day_two}));
  EXPECT_EQ(Lines(day_one).size(), 1u);
  ASSERT_EQ(Lines(day_two).size(), 1u);
  EXPECT_NE(Lines(day_two)[0].find("after_midnight"), std::string::npos);
}

TEST_F(DateRolloverTest, FileNamesFollowTheLocalDate) {
  const auto t = clock_.Now();
  const std::string stamp = LocalDateStamp(t);
  ASSERT_EQ(stamp.size(), 8u);
  EXPECT_EQ(CurrentLogFileName(t), "client-" + stamp + ".jsonl");
  EXPECT_TRUE(IsLogFileName(CurrentLogFileName(t)));
  EXPECT_TRUE(IsLogFileName(CurrentLogFileName(t) + ".1"));
  // Near misses, each off in one respect: a seven-digit date, a ".2" suffix, a capital C, a
  // shorter extension and a prefix.
  for (const char* other :
       {"client-2026031.jsonl", "client-20260314.jsonl.2", "Client-20260314.jsonl",
        "client-20260314.json", "x-client-20260314.jsonl"}) {
    EXPECT_FALSE(IsLogFileName(other)) << other;
  }
}

TEST_F(DateRolloverTest, TheDateIsTheMachinesLocalDate) {
  struct Case {
    const char* what;
    // Minutes to add to local time to get UTC, as Windows counts it, so zones east of UTC are
    // negative. With -300, 20:00 UTC is 01:00 on the 15th; with 600, 05:00 UTC is 19:00 on the
    // 13th.
    std::int32_t bias;
    std::int64_t unix_seconds;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC", 0, 1773518400, "20260314"},  // 2026-03-14 20:00 UTC
      {"UTC+5 is past midnight", -300, 1773518400, "20260315"},
      {"UTC-10 is still the day before", 600, 1773464400, "20260313"},  // 05:00 UTC
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine({.time_zone_bias = c.bias});
    const std::chrono::system_clock::time_point t{std::chrono::seconds(c.unix_seconds)};
    EXPECT_EQ(LocalDateStamp(t), c.stamp) << c.what;
  }
  // A zone that cannot be read leaves the UTC date.
  vx::testing::ScopedSimMachine machine({.time_zone_bias = -300});
  // The table above gives 20260315 for this instant and bias, so 20260314 can only come from the
  // fallback to UTC.
  win::sim::InjectFault(
      {.function = "SystemTimeToTzSpecificLocalTime", .error = win::ERROR_GEN_FAILURE});
  EXPECT_EQ(LocalDateStamp(std::chrono::system_clock::time_point{std::chrono::seconds(1773518400)}),
            "20260314");
}

}  // namespace
}  // namespace vx::clientlog
