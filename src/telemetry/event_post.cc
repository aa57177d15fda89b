#include "telemetry/event_post.h"

#include "base/strcat.h"
#include "net/http_client.h"
#include "telemetry/engine_ack.h"
#include "telemetry/event_upload.h"
#include "telemetry/reporter_core.h"
#include "telemetry/upload_post.h"

namespace vx::telemetry {
namespace {

// Ok when the service acknowledged the batch; otherwise why not.
PostAttempt Attempt(const ReporterCore& core, const Context& ctx, const net::HttpRequest& request,
                    size_t events) {
  auto answer = core.client.Do(ctx, request);
  if (!answer.ok()) return {answer.error()};
  // Any other status, redirects included, is a failed attempt: the client
  // never follows a Location.
  if (answer->status != 200) return {MakeError(kHttpStatusCode, StrCat("HTTP ", answer->status))};
  if (!IsExactEngineAck(answer->body, events)) {
    return {MakeError(kInvalidAckCode, "invalid telemetry acknowledgement")};
  }
  return {};
}

std::string AttemptLabel(size_t i, size_t n) { return StrCat("第 ", i, "/", n, " 次"); }

}  // namespace

Error PostWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                    const std::string& token, size_t events) {
  const net::HttpRequest request = TelemetryPost(core, kEngineUploadPath, body, token);
  return RetryPosts(
      core, ctx, [&] { return Attempt(core, ctx, request, events); }, AttemptLabel);
}

}  // namespace vx::telemetry
