/*
 * Converts between the system clock's time points and RFC 3339 text with chrono's calendar types.
 * Formatting splits a time into a UTC day and a time of day. Parsing reads fixed positions up to
 * the seconds, then walks over an optional fraction and the zone, and checks the date and time of
 * day only once the whole text has the right shape. Its failures all go through Syntax, which
 * quotes the input.
 */
#include "base/time_format.h"

#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/strcat.h"

namespace vx {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

std::string FormatRfc3339Nano(system_clock::time_point t) {
  const auto ns_total = std::chrono::time_point_cast<nanoseconds>(t);
  // floor rounds towards the past, so the time of day is not negative before 1970 either: half a
  // second before the epoch is 1969-12-31 at 23:59:59.5.
  const auto day = std::chrono::floor<days>(ns_total);
  const std::chrono::year_month_day ymd{day};
  const auto tod = ns_total - day;  // [0, 24h)
  const int64_t ns = tod.count();
  const int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;

  char buf[64];
  const int year = static_cast<int>(ymd.year());
  int n = std::snprintf(buf, sizeof buf, "%s%04d-%02u-%02uT%02d:%02d:%02d", year < 0 ? "-" : "",
                        year < 0 ? -year : year, static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), static_cast<int>(secs / 3600),
                        static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (frac != 0) {
    char digits[10];
    // Filling from the last place keeps leading zeros: 50,000,000 ns becomes "050000000", and
    // trimming leaves "05".
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 9;
    while (len > 0 && digits[len - 1] == '0') --len;
    out.push_back('.');
    out.append(digits, static_cast<size_t>(len));
  }
  out.push_back('Z');
  return out;
}

namespace {

Error Syntax(std::string_view s, std::string_view why) {
  return MakeError("time_syntax", StrCat("time \"", s, "\": ", why));
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Result<system_clock::time_point> ParseRfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The order matters: the size test comes before the first direct index into s. The 20 is 19
  // characters of date and time plus at least one for the zone.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !Digits(s, 11, 2, &hour) || s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' ||
      !Digits(s, 17, 2, &second)) {
    return Syntax(s, "want YYYY-MM-DDTHH:MM:SS");
  }
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_ns += (s[pos] - '0') * scale;
      // After nine digits scale is 0, so further digits are read but add nothing.
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Syntax(s, "empty fraction");
  }
  int64_t offset_s = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, &om)) {
      return Syntax(s, "bad zone offset");
    }
    if (oh > 23 || om > 59) return Syntax(s, "zone offset out of range");
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 14:00+02:00 has
    // offset 7200 and means 12:00 UTC.
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Syntax(s, "want Z or a zone offset");
  }
  if (pos != s.size()) return Syntax(s, "extra text after the time");

  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Knows month lengths and leap years, so 2023-02-29 stops here, before the conversion to days
  // that needs a valid date.
  if (!ymd.ok()) return Syntax(s, "date out of range");
  if (hour > 23 || minute > 59 || second > 59) return Syntax(s, "time of day out of range");

  // Seconds since the epoch, checked against the clock's range.
  const int64_t days_since = std::chrono::sys_days(ymd).time_since_epoch().count();
  const int64_t secs = days_since * 86400 + hour * 3600 + minute * 60 + second - offset_s;
  using Rep = system_clock::duration::rep;
  using Period = system_clock::duration::period;
  const int64_t per_sec = Period::den / Period::num;  // ticks per second
  // The spare second at each end leaves room for the fraction added below. With 64-bit nanosecond
  // ticks the quotient is 9223372036, so secs may be at most 9223372035.
  if (secs > std::numeric_limits<Rep>::max() / per_sec - 1 ||
      secs < std::numeric_limits<Rep>::min() / per_sec + 1) {
    return Syntax(s, "out of the clock's range");
  }
  // The cast drops whatever part of the fraction is finer than the clock's tick.
  const auto since =
      seconds(secs) + std::chrono::duration_cast<system_clock::duration>(nanoseconds(frac_ns));
  return system_clock::time_point(since);
}

}  // namespace vx
