/*
 * Converts UTC to the machine's local time by way of a chrono time point, so that borrowing across
 * hours, days, months and leap years is left to the calendar types. One fixed bias applies to
 * every date, with no daylight saving rule.
 */
#include "win/time_zone.h"

#include <chrono>
#include <optional>

#include "win/errors.h"
#include "win/sim/core/session.h"

namespace vx::win {
namespace {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::sys_days;
using std::chrono::sys_time;

// The years a SYSTEMTIME may hold; both also fit std::chrono::year.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

// Ignores wDayOfWeek. The fields are unsigned, so upper bounds are enough.
std::optional<sys_time<milliseconds>> TimeOf(const SYSTEMTIME& t) {
  if (t.wYear < kFirstYear || t.wYear > kLastYear) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(t.wYear), std::chrono::month(t.wMonth),
                                         std::chrono::day(t.wDay)};
  // date.ok() rejects month 0 or 30 February, which sys_days would otherwise turn into some other
  // day.
  if (!date.ok() || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
    return std::nullopt;
  }
  return sys_days(date) + std::chrono::hours(t.wHour) + std::chrono::minutes(t.wMinute) +
         std::chrono::seconds(t.wSecond) + milliseconds(t.wMilliseconds);
}

std::optional<SYSTEMTIME> SystemTimeOf(sys_time<milliseconds> t) {
  // floor, not a truncating cast, keeps the time of day positive before 1970: one hour before the
  // epoch is day -1 at 23:00.
  const sys_days day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day date(day);
  const int year = static_cast<int>(date.year());
  // The shift can leave the range: 1601-01-01 00:00 with a bias of 60 falls in 1600.
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  const std::chrono::hh_mm_ss<milliseconds> time(t - day);
  return SYSTEMTIME{
      .wYear = static_cast<WORD>(year),
      .wMonth = static_cast<WORD>(static_cast<unsigned>(date.month())),
      .wDayOfWeek = static_cast<WORD>(std::chrono::weekday(day).c_encoding()),
      .wDay = static_cast<WORD>(static_cast<unsigned>(date.day())),
      .wHour = static_cast<WORD>(time.hours().count()),
      .wMinute = static_cast<WORD>(time.minutes().count()),
      .wSecond = static_cast<WORD>(time.seconds().count()),
      .wMilliseconds = static_cast<WORD>(time.subseconds().count()),
  };
}

}  // namespace

WinResult<SYSTEMTIME> SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc) {
  sim::Session call = sim::BeginCall("SystemTimeToTzSpecificLocalTime", "");
  if (call.error()) return {{}, call.error()};
  std::optional<sys_time<milliseconds>> t = TimeOf(utc);
  if (!t) return {{}, ERROR_INVALID_PARAMETER};
  // The bias is UTC minus local time in minutes, hence the subtraction: with 300, 2024-03-01 02:30
  // becomes 2024-02-29 21:30, and the weekday is worked out anew as Thursday.
  std::optional<SYSTEMTIME> local =
      SystemTimeOf(*t - std::chrono::minutes(call.machine().traits.time_zone_bias));
  if (!local) return {{}, ERROR_INVALID_PARAMETER};
  return {*local, 0};
}

}  // namespace vx::win
