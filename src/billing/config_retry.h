// The waits between configuration fetch attempts.
#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::billing {

// Base waits after attempts 1 and 2; each gets up to a quarter more as
// jitter, and no wait is longer than kConfigRetryMaxWait.
inline constexpr SteadyDuration kConfigRetryBaseWait1 = std::chrono::milliseconds(150);
inline constexpr SteadyDuration kConfigRetryBaseWait2 = std::chrono::milliseconds(500);
inline constexpr SteadyDuration kConfigRetryMaxWait = std::chrono::seconds(2);

// What "Retry-After" asks for, at most 2 s: delta-seconds (a decimal of
// any length, with an optional sign: 0 or less is 0, 1 is 1 s, more is
// 2 s), else an HTTP-date (the time from `now` until it, 0 when it is not
// later); anything else 0.
SteadyDuration ParseRetryAfter(std::string_view header, std::chrono::system_clock::time_point now);

// A uniform draw from 0 to base/4 inclusive, in nanoseconds, from the
// cryptographic random source; 0 when base/4 is not positive or the
// source fails.
SteadyDuration ConfigRetryJitter(SteadyDuration base);

// Until `wait` has passed (no error) or the context ends first (its
// error).
Error WaitForConfigRetry(const Context& ctx, SteadyDuration wait);

// The fetch's error for a wait that `cause` (the context's error) ended
// after attempt `attempt`: "retry_wait_deadline_exceeded" (timeout, timed
// out) for a deadline, else "retry_wait_canceled". The caller adds the
// request's identifier and role.
Error ConfigWaitError(int attempt, const Error& cause, std::string_view request_id,
                      std::string_view role);

}  // namespace vx::billing
