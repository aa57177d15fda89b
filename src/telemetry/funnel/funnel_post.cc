/*
 * Sends one batch and decides whether the service took all of it. Each attempt ends as success, a
 * failure that may be retried, or a rate limit that stops the retries. A 200 status isn't enough:
 * the body's counts must add up to the batch size.
 */
#include "telemetry/funnel/funnel_post.h"

#include <cstdint>

#include "base/json.h"
#include "base/strcat.h"
#include "net/http_client.h"
#include "telemetry/ack_fields.h"
#include "telemetry/event_post.h"
#include "telemetry/funnel/funnel_retry_after.h"
#include "telemetry/funnel/funnel_upload.h"
#include "telemetry/reporter_core.h"
#include "telemetry/upload_post.h"

namespace vx::telemetry {
namespace {

PostAttempt Attempt(const ReporterCore& core, const Context& ctx, const net::HttpRequest& request,
                    size_t events) {
  auto answer = core.client.Do(ctx, request);
  if (!answer.ok()) return {answer.error()};
  if (answer->status == 429) {
    // A missing header is parsed as empty text, which gives the epoch, so the error reads just
    // "HTTP 429".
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

std::string AttemptLabel(size_t i, size_t n) { return StrCat("attempt ", i, "/", n); }

}  // namespace

bool IsExactFunnelAck(std::string_view body, size_t events) {
  auto doc = ParseJson(body);
  if (!doc.ok() || !doc->is_object()) return false;
  bool ok = false;
  // For a batch of 3, inserted 1 with deduplicated 2 passes, so a resend of records already stored
  // still counts as success. Inserted 1 with deduplicated 1 fails.
  int64_t n = 0, accepted = 0, inserted = 0, deduplicated = 0, rejected = 0;
  if (!ReadAckOk(*doc, &ok) || !ReadAckCount(*doc, "n", &n) ||
      !ReadAckCount(*doc, "accepted", &accepted) || !ReadAckCount(*doc, "inserted", &inserted) ||
      !ReadAckCount(*doc, "deduplicated", &deduplicated) ||
      !ReadAckCount(*doc, "rejected", &rejected)) {
    return false;
  }
  const auto want = static_cast<int64_t>(events);
  // A negative count acknowledges nothing. With inserted in 0..want the
  // difference cannot overflow, where the sum with a huge deduplicated would.
  return ok && n == want && accepted == want && rejected == 0 && inserted >= 0 &&
         inserted <= want && deduplicated == want - inserted;
}

Error PostFunnelWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                          const std::string& token, size_t events) {
  // Built once and shared by all attempts, so each retry sends the same body.
  const net::HttpRequest request = TelemetryPost(core, kFunnelUploadPath, body, token);
  return RetryPosts(
      core, ctx, [&] { return Attempt(core, ctx, request, events); }, AttemptLabel);
}

}  // namespace vx::telemetry
