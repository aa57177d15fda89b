// The three HTTP-date forms, each parsed strictly.
#include "base/http_date.h"

#include <gtest/gtest.h>

#include "base/time_format.h"

namespace vx {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Makes an expected time through the RFC 3339 parser instead of ParseHttpDate. A bad literal fails
// the test but yields the epoch, so the table is still built.
TimePoint At(std::string_view rfc3339) {
  auto t = ParseRfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : TimePoint();
}

TEST(HttpDateTest, ParsesTheThreeFormsAndNothingLooser) {
  struct Case {
    const char* text;
    // Empty when the text must be refused. The epoch is a real result, held as a present
    // TimePoint().
    std::optional<TimePoint> want;
  };
  // The weekday must be a correctly spelled name but is not matched to the date: 3 and 13 January
  // 2027 both parse as "Sun". Two-digit years get a century, 94 giving 1994 and 68 giving 2068. In
  // the form without a comma a one-digit day is padded with a space, so "Jan  3" parses and "Jan
  // 3" does not.
  const Case cases[] = {
      {"Wed, 16 Dec 2026 08:49:37 GMT", At("2026-12-16T08:49:37Z")},
      {"Thu, 01 Jan 1970 00:00:00 GMT", TimePoint()},
      {"Wed, 16 Dec 2026 08:49:37 UTC", std::nullopt},
      {"Wed, 16 Dec 2026 08:49:37 gmt", std::nullopt},
      {"wed, 16 Dec 2026 08:49:37 GMT", std::nullopt},
      {"Wed, 6 Dec 2026 08:49:37 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 8:49:37 GMT", std::nullopt},
      {"Wed, 31 Feb 2027 08:49:37 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 24:00:00 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 08:49:60 GMT", std::nullopt},
      {" Wed, 16 Dec 2026 08:49:37 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 08:49:37 GMT x", std::nullopt},
      {"Wednesday, 16 Dec 2026 08:49:37 GMT", std::nullopt},
      {"Wednesday, 16-Dec-26 08:49:37 GMT", At("2026-12-16T08:49:37Z")},
      {"Sunday, 06-Nov-94 08:49:37 GMT", At("1994-11-06T08:49:37Z")},
      {"Thursday, 01-Jan-68 00:00:00 GMT", At("2068-01-01T00:00:00Z")},
      {"Wed, 16-Dec-26 08:49:37 GMT", std::nullopt},
      {"Wednesday, 16-Dec-2026 08:49:37 GMT", std::nullopt},
      {"Sun Jan  3 08:49:37 2027", At("2027-01-03T08:49:37Z")},
      {"Sun Jan 13 08:49:37 2027", At("2027-01-13T08:49:37Z")},
      {"Sun Jan 3 08:49:37 2027", std::nullopt},
      {"Sun Jan  3 08:49:37 2027 GMT", std::nullopt},
      {"", std::nullopt},
      {"120", std::nullopt},
      // The wall clock's range ends in the years 1677 and 2262: dates past
      // it are refused, never wrapped into another century.
      {"Sat, 01 Jan 1678 00:00:00 GMT", At("1678-01-01T00:00:00Z")},
      {"Fri, 11 Apr 2262 00:00:00 GMT", At("2262-04-11T00:00:00Z")},
      {"Mon, 01 Jan 1014 00:00:00 GMT", std::nullopt},
      {"Mon, 01 Jan 1600 00:00:00 GMT", std::nullopt},
      {"Sat, 12 Apr 2262 00:00:00 GMT", std::nullopt},
      {"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt},
      {"Mon Jan  1 00:00:00 0000", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals checks both at once: whether the text was accepted and which time it
    // gave.
    EXPECT_EQ(ParseHttpDate(c.text), c.want) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace vx
