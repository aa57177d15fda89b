/*
 * Works out the pause between two attempts and carries it out. WaitConfigRetry combines base wait,
 * jitter and the answer's "Retry-After" into one capped duration and passes it to the wait
 * function; ConfigWaitError turns a wait that was broken off into the fetch's own failure. Clock,
 * jitter and wait come from the client's options, with the functions here as defaults.
 */
#include "billing/config_retry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/http_date.h"
#include "base/random.h"
#include "base/text.h"
#include "billing/client.h"
#include "billing/client_state.h"
#include "billing/config_error.h"

namespace vx::billing {
namespace {

// Delta-seconds judged by their digits alone, so that no length
// overflows: nullopt when `text` is not a signed decimal.
std::optional<SteadyDuration> DeltaSeconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign ends here as "not a number", and the caller then tries it as a date.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Leading zeros carry no value: "000" gives zero, "0001" one second. Any other number, such as
  // "2" or one of fifty digits, gives the maximum without being converted. A negative one gives
  // zero.
  const size_t first = text.find_first_not_of('0');
  if (negative || first == std::string_view::npos) return SteadyDuration::zero();
  if (text.substr(first) == "1") return std::chrono::seconds(1);
  return kConfigRetryMaxWait;
}

}  // namespace

SteadyDuration ParseRetryAfter(std::string_view header, std::chrono::system_clock::time_point now) {
  const std::string_view text = TrimSpace(header);
  if (text.empty()) return SteadyDuration::zero();
  if (std::optional<SteadyDuration> seconds = DeltaSeconds(text)) return *seconds;
  if (std::optional<std::chrono::system_clock::time_point> at = ParseHttpDate(text)) {
    // A date already reached asks for no extra wait, and the subtraction below stays positive.
    if (*at <= now) return SteadyDuration::zero();
    return std::min<SteadyDuration>(std::chrono::duration_cast<SteadyDuration>(*at - now),
                                    kConfigRetryMaxWait);
  }
  // Text that is neither a number nor a date counts as no header, which leaves the base wait in
  // force.
  return SteadyDuration::zero();
}

// Draws from zero to a quarter of the base, both included: a base of 400 ms adds 0 to 100 ms. If
// the random source fails, the retry goes ahead without jitter.
SteadyDuration ConfigRetryJitter(SteadyDuration base) {
  const auto quarter = std::chrono::duration_cast<std::chrono::nanoseconds>(base).count() / 4;
  if (quarter <= 0) return SteadyDuration::zero();
  Result<std::string> bytes = RandomBytes(sizeof(uint64_t));
  if (!bytes) return SteadyDuration::zero();
  uint64_t draw = 0;
  std::memcpy(&draw, bytes->data(), sizeof draw);
  // The modulo's bias is below 2^-30 for any quarter under a second.
  return std::chrono::duration_cast<SteadyDuration>(
      std::chrono::nanoseconds(draw % (static_cast<uint64_t>(quarter) + 1)));
}

Error WaitForConfigRetry(const Context& ctx, SteadyDuration wait) {
  // Asked first, so a context that has already ended returns its error before a wait is begun.
  if (Error err = ctx.Err()) return err;
  if (ctx.Wait(wait)) return ctx.Err();
  return {};
}

Error ConfigWaitError(int attempt, const Error& cause, std::string_view request_id,
                      std::string_view role) {
  // Every cause other than a deadline is reported as "retry_wait_canceled"; the cause itself stays
  // in `err`.
  const bool deadline = Is(cause, DeadlineExceeded());
  return MakeConfigError({
      .phase = std::string(kConfigPhaseWait),
      .domain = std::string(deadline ? kConfigDomainTimeout : kConfigDomainInternal),
      .timed_out = deadline,
      .safe_detail = deadline ? "retry_wait_deadline_exceeded" : "retry_wait_canceled",
      .request_id = std::string(request_id),
      .role = std::string(role),
      .attempts = attempt,
      .err = cause,
  });
}

Error Client::WaitConfigRetry(const Context& ctx, int attempt, std::string_view retry_after) const {
  if (attempt != 1 && attempt != 2) return MakeError("retry attempt invalid");
  const ClientOptions& o = options();
  const SteadyDuration base = attempt == 1 ? kConfigRetryBaseWait1 : kConfigRetryBaseWait2;
  // NewClient fills in these functions, but a missing client yields default options where they are
  // empty, and calling an empty std::function throws.
  const SteadyDuration jitter =
      o.config_retry_jitter ? o.config_retry_jitter(base) : ConfigRetryJitter(base);
  const auto now = o.config_now ? o.config_now() : std::chrono::system_clock::now();
  // With base and jitter at 300 ms, "Retry-After: 1" raises the wait to 1 s, "0" leaves 300 ms and
  // "60" gives the maximum. The cap is applied last, so a replaced jitter function cannot exceed
  // it either.
  const SteadyDuration wait =
      std::min(std::max(base + jitter, ParseRetryAfter(retry_after, now)), kConfigRetryMaxWait);
  return o.config_retry_wait ? o.config_retry_wait(ctx, wait) : WaitForConfigRetry(ctx, wait);
}

}  // namespace vx::billing
