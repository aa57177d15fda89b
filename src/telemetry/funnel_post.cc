/*
 * Posts one funnel batch and decides whether the answer really acknowledges it.
 * PostFunnelWithRetry builds the request once and runs Attempt at most once per entry of
 * core.upload_retry_waits. Attempt sorts an answer into success, a failure worth repeating or a
 * final one, and a 200 succeeds only when IsExactFunnelAck finds counts that match the batch. The
 * records themselves are not touched here; the caller requeues or settles them.
 */
#include "telemetry/funnel_post.h"

#include <cstdint>
#include <limits>

#include "base/json.h"
#include "base/strcat.h"
#include "base/ticker.h"
#include "net/http_client.h"
#include "telemetry/event_post.h"
#include "telemetry/funnel_retry_after.h"
#include "telemetry/funnel_upload.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

constexpr size_t kAckReadBytes = 4096;

// A JSON integer in the signed 64-bit range; absent or null as zero.
bool ReadCount(const nlohmann::json& object, const char* key, int64_t* out) {
  // An absent or null key leaves *out untouched, so the caller must have set it to zero.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    // Unsigned values are tested first because 9223372036854775808 read as int64_t would turn
    // negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  // Floating values are refused even when whole, so 3.0 is not a count.
  if (!it->is_number_integer()) return false;
  *out = it->get<int64_t>();
  return true;
}

// An empty error means the batch was acknowledged.
struct Outcome {
  Error error;
  bool final = false;  // no further attempt
};

Outcome Attempt(const ReporterCore& core, const Context& ctx, const net::HttpRequest& request,
                size_t events) {
  auto answer = core.client.Do(ctx, request);
  if (!answer.ok()) {
    // Each attempt sends the same request, so one refused as invalid is not repeated.
    return {answer.error(), answer.error().code() == net::kHttpInvalidRequest};
  }
  // Final, so the remaining attempts do not run into the limit; the wait travels to the caller
  // inside the error.
  if (answer->status == 429) {
    const auto retry_after = answer->headers.Get("Retry-After");
    return {FunnelRateLimitError(
                ParseFunnelRetryAfter(retry_after ? *retry_after : "", core.wall_clock())),
            true};
  }
  // Any other status, redirects included, is a failed attempt.
  if (answer->status != 200) return {MakeError(kHttpStatusCode, StrCat("HTTP ", answer->status))};
  if (!IsExactFunnelAck(answer->body, events)) {
    return {MakeError(kInvalidFunnelAckCode, "invalid funnel acknowledgement")};
  }
  return {};
}

}  // namespace

bool IsExactFunnelAck(std::string_view body, size_t events) {
  auto doc = ParseJson(body);
  if (!doc.ok() || !doc->is_object()) return false;
  // Stays false when the key is absent or null, which refuses the acknowledgement.
  bool ok = false;
  if (auto it = doc->find("ok"); it != doc->end() && !it->is_null()) {
    if (!it->is_boolean()) return false;
    ok = it->get<bool>();
  }
  int64_t n = 0, accepted = 0, inserted = 0, deduplicated = 0, rejected = 0;
  if (!ReadCount(*doc, "n", &n) || !ReadCount(*doc, "accepted", &accepted) ||
      !ReadCount(*doc, "inserted", &inserted) || !ReadCount(*doc, "deduplicated", &deduplicated) ||
      !ReadCount(*doc, "rejected", &rejected)) {
    return false;
  }
  // For 3 events, inserted 2 with deduplicated 1 passes; inserted 3 with deduplicated 1 does not,
  // since 3 - 3 is 0.
  const auto want = static_cast<int64_t>(events);
  // A negative count acknowledges nothing. With inserted in 0..want the
  // difference cannot overflow, where the sum with a huge deduplicated would.
  return ok && n == want && accepted == want && rejected == 0 && inserted >= 0 &&
         inserted <= want && deduplicated == want - inserted;
}

Error PostFunnelWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                          const std::string& token, size_t events) {
  net::HttpRequest request{.method = "POST",
                           .url = StrCat(core.server, kFunnelUploadPath),
                           .body = body,
                           .max_body_bytes = kAckReadBytes};
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("X-Engine-Telemetry-Token", token);

  const size_t attempts = core.upload_retry_waits.size();
  Error last;
  for (size_t i = 0; i < attempts; ++i) {
    // Entry i is the wait before attempt i, so a zero first entry sends at once.
    if (core.upload_retry_waits[i] > SteadyDuration::zero()) {
      if (Error err = SleepFor(ctx, core.upload_retry_waits[i])) return err;
    }
    // With no wait there was no sleep to notice a cancelled context, so it is checked before the
    // request.
    if (Error err = ctx.Err()) return err;
    Outcome outcome = Attempt(core, ctx, request, events);
    if (!outcome.error) return {};
    if (outcome.final) return outcome.error;
    // Only the latest failure is kept, labelled for instance "attempt 2/3"; final errors return
    // without this label.
    last = Wrap(outcome.error, StrCat("attempt ", i + 1, "/", attempts));
  }
  return last;
}

}  // namespace vx::telemetry
