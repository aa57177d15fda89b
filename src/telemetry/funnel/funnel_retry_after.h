// The "Retry-After" of a rate-limit answer, and the error that carries it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::telemetry {

using WallTime = std::chrono::system_clock::time_point;

// When the service allows the next upload: `now` plus delta-seconds (a
// base-10 integer from 0 to 2^31-1), or an HTTP-date (IMF-fixdate, the obsolete
// RFC 850 form or the asctime form, in that order; ParseHttpDate), each
// parsed strictly.
// The epoch (no deferral) when nothing parses or the time is not later
// than `now`.
WallTime ParseFunnelRetryAfter(std::string_view header, WallTime now);

// `t` in UTC as RFC 3339 to the second: "2026-12-15T19:14:44Z".
std::string FormatRfc3339Seconds(WallTime t);

inline constexpr std::string_view kFunnelRateLimitedCode = "funnel_rate_limited";

// A 429 answer; `retry_at` is the epoch when it gave no usable time.
struct FunnelRateLimit : ErrorDetail {
  explicit FunnelRateLimit(WallTime t) : retry_at(t) {}
  WallTime retry_at;
};

// "HTTP 429", or "HTTP 429; retry after <RFC 3339>" with a usable time.
Error FunnelRateLimitError(WallTime retry_at);

}  // namespace vx::telemetry
