#include <gtest/gtest.h>

#include "client_log_fixture.h"

namespace vx::clientlog {
namespace {

class DateRolloverTest : public ClientLogTest {};

TEST_F(DateRolloverTest, FirstWriteOfANewLocalDayStartsItsOwnFile) {
  auto log = NewLogger();
  const std::string day_one = CurrentName();
  ASSERT_FALSE(log->Write(ValidRecord("before_midnight")));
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
  for (const char* other :
       {"client-2026031.jsonl", "client-20260314.jsonl.2", "Client-20260314.jsonl",
        "client-20260314.json", "x-client-20260314.jsonl"}) {
    EXPECT_FALSE(IsLogFileName(other)) << other;
  }
}

}  // namespace
}  // namespace vx::clientlog
