/*
 * Checks writing UTC times as RFC 3339 text and reading such text back. The formatting table runs
 * both ways: parsing each expected text must restore the exact time point. Separate tests cover
 * forms outside that table, such as offsets, lower-case letters and over-long fractions, and text
 * that must be refused with time_syntax.
 */
#include "base/time_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vx {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Adds the clock fields to midnight UTC of the given day. The sum is in nanoseconds and is
// converted without a cast, so this compiles only where the system clock ticks at least that
// finely.
system_clock::time_point At(int y, unsigned mo, unsigned d, int h, int mi, int s,
                            nanoseconds frac = 0ns) {
  return system_clock::time_point(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) +
                                  seconds(s) + frac);
}

struct FormatCase {
  const char* name;
  system_clock::time_point t;
  std::string want;
};

class FormatRfc3339Test : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRfc3339Test, TrimsTrailingZeros) {
  const auto& tc = GetParam();
  EXPECT_EQ(FormatRfc3339Nano(tc.t), tc.want);
  auto back = ParseRfc3339(tc.want);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, tc.t);
}

// Trailing zeros go, and the point with them if nothing is left: 120 ms gives .12, a whole second
// no fraction. Zeros in front carry value and stay, as in .0000001 for 100 ns. One nanosecond
// before the epoch must round down to the previous second and show .999999999, not round toward
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRfc3339Test,
    ::testing::Values(
        FormatCase{"half_second", At(2026, 12, 15, 19, 14, 44, 500ms), "2026-12-15T19:14:44.5Z"},
        FormatCase{"whole_second", At(2026, 12, 15, 19, 14, 44), "2026-12-15T19:14:44Z"},
        FormatCase{"nanoseconds", At(2026, 1, 2, 3, 4, 5, 123456789ns),
                   "2026-01-02T03:04:05.123456789Z"},
        FormatCase{"leading_zeros_kept", At(2026, 1, 2, 3, 4, 5, 100ns),
                   "2026-01-02T03:04:05.0000001Z"},
        FormatCase{"millis", At(2026, 1, 2, 3, 4, 5, 120ms), "2026-01-02T03:04:05.12Z"},
        FormatCase{"epoch", system_clock::time_point(), "1970-01-01T00:00:00Z"},
        FormatCase{"before_epoch", system_clock::time_point(-1ns),
                   "1969-12-31T23:59:59.999999999Z"},
        FormatCase{"leap_day", At(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ParseRfc3339Test, OffsetsAndCase) {
  // The offset is subtracted to reach UTC: 20:14:44 at +01:00 is 19:14:44.
  auto plus = ParseRfc3339("2026-12-15T20:14:44+01:00");
  ASSERT_TRUE(plus.ok());
  EXPECT_EQ(*plus, At(2026, 12, 15, 19, 14, 44));
  // Subtracting a negative offset adds it: 14:44:44.25 plus 4 h 30 min is 19:14:44.25.
  auto minus = ParseRfc3339("2026-12-15T14:44:44.25-04:30");
  ASSERT_TRUE(minus.ok());
  EXPECT_EQ(*minus, At(2026, 12, 15, 19, 14, 44, 250ms));
  auto lower = ParseRfc3339("2026-12-15t19:14:44z");
  ASSERT_TRUE(lower.ok());
  EXPECT_EQ(*lower, At(2026, 12, 15, 19, 14, 44));
  // The tenth digit is cut off, not rounded; rounding would end in 790 instead of 789.
  auto long_fraction = ParseRfc3339("2026-12-15T19:14:44.1234567899Z");
  ASSERT_TRUE(long_fraction.ok());
  EXPECT_EQ(*long_fraction, At(2026, 12, 15, 19, 14, 44, 123456789ns));
}

class ParseRfc3339BadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseRfc3339BadTest, Refuses) {
  auto got = ParseRfc3339(GetParam());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "time_syntax");
}

// Fields are checked against the calendar and the clock: 2026 has no 29 February, and hour 24 and
// second 60 are refused. An offset needs its colon and a valid hour. The year 9999 row is well
// formed, but a signed 64-bit count of nanoseconds since 1970 ends in 2262, so it must be refused
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Cases, ParseRfc3339BadTest,
                         ::testing::Values("", "2026-12-15", "2026-12-15 19:14:44Z",
                                           "2026-12-15T19:14:44", "2026-12-15T19:14:44.Z",
                                           "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
                                           "2026-12-15T24:00:00Z", "2026-12-15T23:60:00Z",
                                           "2026-12-15T23:59:60Z", "2026-12-15T19:14:44Zx",
                                           "2026-12-15T19:14:44+0100", "2026-12-15T19:14:44+25:00",
                                           "+026-12-15T19:14:44Z", "9999-12-31T23:59:59Z"));

}  // namespace
}  // namespace vx
