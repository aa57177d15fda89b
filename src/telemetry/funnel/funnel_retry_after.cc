/*
 * Reads the wait a rate-limit answer asks for and packs it into an error, both as text and as a
 * typed detail. The epoch stands for "no time" throughout.
 */
#include "telemetry/funnel/funnel_retry_after.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "base/http_date.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/time_format.h"

namespace vx::telemetry {
namespace {

// A base-10 integer, signed or not, that is not negative and fits in 32
// signed bits; leading zeros are no limit.
std::optional<int64_t> DeltaSeconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
    // Checked after every digit, so `v` is at most 2147483647 before the next multiplication and
    // can't overflow 64 bits.
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  // "-0" passes as 0, "-5" doesn't.
  if (negative && v != 0) return std::nullopt;
  return v;
}

}  // namespace

WallTime ParseFunnelRetryAfter(std::string_view header, WallTime now) {
  const std::string_view text = TrimSpace(header);
  if (auto seconds = DeltaSeconds(text)) return now + std::chrono::seconds(*seconds);
  std::optional<WallTime> at = ParseHttpDate(text);
  if (at && *at > now) return *at;
  return {};
}

std::string FormatRfc3339Seconds(WallTime t) {
  // Flooring drops the fraction: 19:14:44.9 is written as 19:14:44.
  return FormatRfc3339Nano(std::chrono::floor<std::chrono::seconds>(t));
}

Error FunnelRateLimitError(WallTime retry_at) {
  std::string text = "HTTP 429";
  if (retry_at != WallTime()) text = StrCat(text, "; retry after ", FormatRfc3339Seconds(retry_at));
  return WithDetail(std::make_shared<FunnelRateLimit>(retry_at), kFunnelRateLimitedCode,
                    std::move(text));
}

}  // namespace vx::telemetry
