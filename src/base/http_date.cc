/*
 * Turns the text of an HTTP date into a system clock time by trying three fixed grammars one after
 * another. Each grammar function runs a Cursor of its own over the whole text, so an attempt that
 * fails halfway leaves nothing behind for the next. The fields it gathers go to Compose, which
 * checks the calendar and clock ranges and converts them. Failure travels up as an empty optional,
 * without a reason.
 */
#include "base/http_date.h"

#include <array>
#include <cstddef>

namespace vx {
namespace {

using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::sys_days;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the header; every step consumes exactly what it matched.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool Literal(std::string_view lit) {
    // substr clamps to what is left, so a text shorter than `lit` compares unequal instead of
    // being read past its end.
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // One of `words`, exactly (case-sensitive, as the forms are defined).
  template <size_t N>
  std::optional<int> Word(const std::array<std::string_view, N>& words) {
    // The result is the index in `words`, so "Nov" in kMonths gives 10 and callers add 1 for the
    // calendar month.
    for (size_t i = 0; i < N; ++i) {
      // A longer word must not be cut short: "Monday" is no "Mon" here.
      if (s_.substr(0, words[i].size()) == words[i] &&
          (s_.size() == words[i].size() || !IsLetter(s_[words[i].size()]))) {
        s_.remove_prefix(words[i].size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // Signs and blanks are refused, and a failure consumes nothing. Callers ask for at most four
  // digits, so `v` cannot overflow.
  std::optional<int> Digits(size_t n) {
    if (s_.size() < n) return std::nullopt;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return std::nullopt;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(n);
    return v;
  }
  // asctime's day: two digits, or a space and one digit.
  std::optional<int> PaddedDay() {
    // After a matched space there is no way back to the two-digit form: " 6" gives 6, while "  6"
    // fails.
    if (Literal(" ")) return Digits(1);
    return Digits(2);
  }
  bool AtEnd() const { return s_.empty(); }

 private:
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  std::string_view s_;
};

std::optional<TimePoint> Compose(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses dates such as 31 April, day 0 or 29 February outside a leap year. Lower bounds
  // need no test because Digits never yields a negative number. A leap second, written as 60, is
  // refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // In seconds first: the wall clock counts nanoseconds in 64 bits (about
  // the years 1678 to 2262), and a date past its range is refused rather
  // than wrapped.
  const std::chrono::sys_seconds at = sys_days(ymd) + std::chrono::hours(hour) +
                                      std::chrono::minutes(minute) + std::chrono::seconds(second);
  // Both limits are rounded inward, up at the low end and down at the high end, so each whole
  // second between them converts to the clock's own ticks without overflow.
  constexpr auto kFirst = std::chrono::ceil<std::chrono::seconds>(TimePoint::min());
  constexpr auto kLast = std::chrono::floor<std::chrono::seconds>(TimePoint::max());
  if (at < kFirst || at > kLast) return std::nullopt;
  return std::chrono::time_point_cast<TimePoint::duration>(at);
}

// "HH:MM:SS"
bool Clock(Cursor& c, int* h, int* m, int* s) {
  // Only the shape is checked here; "99:99:99" passes and is refused later by Compose. The outputs
  // are written once all three fields have matched.
  auto hh = c.Digits(2);
  if (!hh || !c.Literal(":")) return false;
  auto mm = c.Digits(2);
  if (!mm || !c.Literal(":")) return false;
  auto ss = c.Digits(2);
  if (!ss) return false;
  *h = *hh;
  *m = *mm;
  *s = *ss;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<TimePoint> ImfFixdate(std::string_view text) {
  Cursor c(text);
  int h = 0, m = 0, s = 0;
  // The index of the weekday is dropped, so a day name that disagrees with the date still parses.
  if (!c.Word(kDays) || !c.Literal(", ")) return std::nullopt;
  auto day = c.Digits(2);
  if (!day || !c.Literal(" ")) return std::nullopt;
  auto month = c.Word(kMonths);
  if (!month || !c.Literal(" ")) return std::nullopt;
  auto year = c.Digits(4);
  if (!year || !c.Literal(" ") || !Clock(c, &h, &m, &s) || !c.Literal(" GMT") || !c.AtEnd()) {
    return std::nullopt;
  }
  return Compose(*year, *month + 1, *day, h, m, s);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 69 on is 19yy,
// below it 20yy.
std::optional<TimePoint> Rfc850(std::string_view text) {
  Cursor c(text);
  int h = 0, m = 0, s = 0;
  if (!c.Word(kLongDays) || !c.Literal(", ")) return std::nullopt;
  auto day = c.Digits(2);
  if (!day || !c.Literal("-")) return std::nullopt;
  auto month = c.Word(kMonths);
  if (!month || !c.Literal("-")) return std::nullopt;
  auto yy = c.Digits(2);
  if (!yy || !c.Literal(" ") || !Clock(c, &h, &m, &s) || !c.Literal(" GMT") || !c.AtEnd()) {
    return std::nullopt;
  }
  // For example, 94 becomes 1994, 69 becomes 1969 and 68 becomes 2068.
  return Compose(*yy >= 69 ? 1900 + *yy : 2000 + *yy, *month + 1, *day, h, m, s);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<TimePoint> Asctime(std::string_view text) {
  Cursor c(text);
  int h = 0, m = 0, s = 0;
  if (!c.Word(kDays) || !c.Literal(" ")) return std::nullopt;
  auto month = c.Word(kMonths);
  if (!month || !c.Literal(" ")) return std::nullopt;
  auto day = c.PaddedDay();
  // This form carries no zone, and its fields are taken as UTC just like those of the other two.
  if (!day || !c.Literal(" ") || !Clock(c, &h, &m, &s) || !c.Literal(" ")) return std::nullopt;
  auto year = c.Digits(4);
  if (!year || !c.AtEnd()) return std::nullopt;
  return Compose(*year, *month + 1, *day, h, m, s);
}

}  // namespace

std::optional<TimePoint> ParseHttpDate(std::string_view text) {
  // The forms exclude each other by their start ("Sun, ", "Sunday, " or "Sun "), so the order does
  // not change the result. A date refused for its range also runs through the remaining forms,
  // which fail at the weekday or its separator.
  std::optional<TimePoint> at = ImfFixdate(text);
  if (!at) at = Rfc850(text);
  if (!at) at = Asctime(text);
  return at;
}

}  // namespace vx
