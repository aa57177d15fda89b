// The "Retry-After" forms a rate-limit answer may use, each parsed strictly.
#include "telemetry/funnel/funnel_retry_after.h"

#include <gtest/gtest.h>

#include "base/time_format.h"

namespace vx::telemetry {
namespace {

using std::chrono::seconds;

// Parses header texts against a fixed current time, then checks the error that carries the
// resulting time to the caller. At builds the expected times and reports a failure for text it
// cannot parse, falling back to the epoch. The epoch also stands for "no deferral", so without
// that report a mistyped expectation could pass unnoticed.
WallTime At(std::string_view rfc3339) {
  auto t = ParseRfc3339(rfc3339);
  EXPECT_TRUE(t.ok()) << rfc3339;
  return t.ok() ? *t : WallTime();
}

TEST(FunnelRetryAfterTest, ParsesDeltaSecondsAndTheThreeDateForms) {
  // The quarter second matters: a delta keeps it, so "120" gives 10:02:00.250, while the date
  // forms name whole seconds.
  const WallTime now = At("2026-12-15T10:00:00.250Z");
  struct Case {
    const char* header;
    WallTime want;  // the epoch: no deferral
  };
  // The limit applies to the value and not to the digit count: 2147483647 is accepted, one more is
  // refused and not clamped, and leading zeros do no harm. A date already past gives the same
  // result as unreadable text.
  const Case cases[] = {
      {"120", now + seconds(120)},
      {"  120\t", now + seconds(120)},
      {"0", now},
      {"2147483647", now + seconds(2147483647)},
      {"2147483648", {}},
      {"00000000000120", now + seconds(120)},
      {"+5", now + seconds(5)},
      {"-0", now},
      {"-5", {}},
      {"+", {}},
      {"99999999999999999999999", {}},
      {"1.5", {}},
      {"12 0", {}},
      {"", {}},
      {"soon", {}},
      // IMF-fixdate.
      {"Wed, 16 Dec 2026 08:49:37 GMT", At("2026-12-16T08:49:37Z")},
      {"Tue, 15 Dec 2026 09:59:59 GMT", {}},  // in the past
      {"Wed, 16 Dec 2026 08:49:37 UTC", {}},
      {"Wed, 16 Dec 2026 08:49:37 gmt", {}},
      {"wed, 16 Dec 2026 08:49:37 GMT", {}},
      {"Wed, 6 Dec 2026 08:49:37 GMT", {}},
      {"Wed, 16 Dec 2026 8:49:37 GMT", {}},
      {"Wed, 31 Feb 2027 08:49:37 GMT", {}},
      {"Wed, 16 Dec 2026 24:00:00 GMT", {}},
      {"Wed, 16 Dec 2026 08:60:00 GMT", {}},
      {"Wed, 16 Dec 2026 08:49:37 GMT x", {}},
      {"Wednesday, 16 Dec 2026 08:49:37 GMT", {}},
      // The obsolete RFC 850 form (two-digit years below 69 are 20yy).
      {"Wednesday, 16-Dec-26 08:49:37 GMT", At("2026-12-16T08:49:37Z")},
      {"Sunday, 06-Nov-94 08:49:37 GMT", {}},  // 1994
      {"Wed, 16-Dec-26 08:49:37 GMT", {}},
      {"Wednesday, 16-Dec-2026 08:49:37 GMT", {}},
      // asctime: the day padded with a space.
      {"Sun Jan  3 08:49:37 2027", At("2027-01-03T08:49:37Z")},
      {"Sun Jan 13 08:49:37 2027", At("2027-01-13T08:49:37Z")},
      {"Sun Jan 3 08:49:37 2027", {}},
      {"Sun Jan  3 08:49:37 2027 GMT", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFunnelRetryAfter(c.header, now), c.want) << '"' << c.header << '"';
  }
}

TEST(FunnelRetryAfterTest, RateLimitErrorCarriesItsTime) {
  // Without a time the text has no "retry after" part, yet the error keeps its type.
  Error none = FunnelRateLimitError({});
  EXPECT_EQ(none.text(), "HTTP 429");
  ASSERT_NE(As<FunnelRateLimit>(none), nullptr);
  EXPECT_EQ(As<FunnelRateLimit>(none)->retry_at, WallTime());

  const WallTime t = At("2026-12-15T10:02:00.750Z");
  // The text cuts .750 off without rounding, while the carried time keeps it; As finds the typed
  // error through the wrapping.
  Error later = Wrap(FunnelRateLimitError(t), "upload");
  EXPECT_EQ(later.text(), "upload: HTTP 429; retry after 2026-12-15T10:02:00Z");
  ASSERT_NE(As<FunnelRateLimit>(later), nullptr);
  EXPECT_EQ(As<FunnelRateLimit>(later)->retry_at, t);
}

}  // namespace
}  // namespace vx::telemetry
