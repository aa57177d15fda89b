// Local time comes from the machine's time zone, never the host's.
#include "win/time_zone.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"

namespace vx::win {
namespace {

// Converts UTC times to local time on simulated machines of differing bias and compares the result
// as text, then checks that times out of range are refused. At builds the inputs, with the seconds
// fixed at 30, and Text prints each result with its weekday, so one string comparison covers the
// whole struct.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD ms = 0) {
  // wDayOfWeek is left at 0, Sunday. No expected result falls on a Sunday, so the weekday has to
  // come from the conversion.
  return {.wYear = year,
          .wMonth = month,
          .wDay = day,
          .wHour = hour,
          .wMinute = minute,
          .wSecond = 30,
          .wMilliseconds = ms};
}

std::string Text(const SYSTEMTIME& t) {
  char out[64];
  std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", unsigned{t.wYear},
                unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond}, unsigned{t.wMilliseconds}, unsigned{t.wDayOfWeek});
  return out;
}

TEST(TimeZoneTest, UtcIsShiftedByTheMachinesBias) {
  struct Case {
    const char* what;
    std::int32_t bias;
    SYSTEMTIME utc;
    const char* local;
  };
  // The bias is in minutes and is subtracted: local = UTC - bias. With -345, 18:20 gains 5 h 45
  // min and becomes 00:05 the next day; with 300, 02:00 on 1 March 2024 goes back to 21:00 on 29
  // February.
  const Case cases[] = {
      {"UTC", 0, At(2026, 3, 14, 12, 0, 123), "2026-03-14 12:00:30.123 dow6"},
      {"east, into the next year", -60, At(2026, 12, 31, 23, 30), "2027-01-01 00:30:30.000 dow5"},
      {"west, back to a leap day", 300, At(2024, 3, 1, 2, 0), "2024-02-29 21:00:30.000 dow4"},
      {"a zone off the hour", -345, At(2026, 6, 30, 18, 20), "2026-07-01 00:05:30.000 dow3"},
      {"far west", 720, At(2026, 1, 1, 5, 0), "2025-12-31 17:00:30.000 dow3"},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine({.time_zone_bias = c.bias});
    auto local = SystemTimeToTzSpecificLocalTime(c.utc);
    ASSERT_TRUE(local.ok()) << c.what << ": " << local.error;
    EXPECT_EQ(Text(local.value), c.local) << c.what;
  }
}

TEST(TimeZoneTest, AnInvalidTimeIsRefused) {
  struct Case {
    const char* what;
    std::int32_t bias;
    SYSTEMTIME utc;
  };
  // The last two inputs are valid as UTC and fail only once shifted: 00:30 on 1 January 1601 less
  // 60 minutes falls in 1600, and 23:30 on 31 December 30827 plus 60 falls in 30828.
  const Case cases[] = {
      {"month 13", 0, At(2026, 13, 1, 0, 0)},
      {"month 0", 0, At(2026, 0, 1, 0, 0)},
      {"30 February", 0, At(2026, 2, 30, 0, 0)},
      {"29 February of a common year", 0, At(2025, 2, 29, 0, 0)},
      {"hour 24", 0, At(2026, 1, 1, 24, 0)},
      {"minute 60", 0, At(2026, 1, 1, 0, 60)},
      {"1000 ms", 0, At(2026, 1, 1, 0, 0, 1000)},
      {"before 1601", 0, At(1600, 12, 31, 23, 0)},
      {"after 30827", 0, At(30828, 1, 1, 0, 0)},
      {"local time before 1601", 60, At(1601, 1, 1, 0, 30)},
      {"local time after 30827", -60, At(30827, 12, 31, 23, 30)},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine({.time_zone_bias = c.bias});
    EXPECT_EQ(SystemTimeToTzSpecificLocalTime(c.utc).error, ERROR_INVALID_PARAMETER) << c.what;
  }
}

}  // namespace
}  // namespace vx::win
