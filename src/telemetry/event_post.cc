#include "telemetry/event_post.h"

#include "base/strcat.h"
#include "base/ticker.h"
#include "net/http_client.h"
#include "telemetry/engine_ack.h"
#include "telemetry/event_upload.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

// What the answer to an upload is read up to.
constexpr size_t kAckReadBytes = 4096;

// Ok when the service acknowledged the batch; otherwise why not.
Error Attempt(const ReporterCore& core, const Context& ctx, const net::HttpRequest& request,
              size_t events) {
  auto answer = core.client.Do(ctx, request);
  if (!answer.ok()) return answer.error();
  // Any other status, redirects included, is a failed attempt: the client
  // never follows a Location.
  if (answer->status != 200) return MakeError(kHttpStatusCode, StrCat("HTTP ", answer->status));
  if (!IsExactEngineAck(answer->body, events)) {
    return MakeError(kInvalidAckCode, "invalid telemetry acknowledgement");
  }
  return {};
}

}  // namespace

Error PostWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                    const std::string& token, size_t events) {
  net::HttpRequest request{.method = "POST",
                           .url = StrCat(core.server, kEngineUploadPath),
                           .body = body,
                           .max_body_bytes = kAckReadBytes};
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("X-Engine-Telemetry-Token", token);

  const size_t attempts = core.upload_retry_waits.size();
  Error last;
  for (size_t i = 0; i < attempts; ++i) {
    if (core.upload_retry_waits[i] > SteadyDuration::zero()) {
      if (Error err = SleepFor(ctx, core.upload_retry_waits[i])) return err;
    }
    if (Error err = ctx.Err()) return err;
    Error failure = Attempt(core, ctx, request, events);
    if (!failure) return {};
    // A request that cannot be sent will not get better.
    if (failure.code() == net::kHttpInvalidRequest) return failure;
    last = Wrap(failure, StrCat("第 ", i + 1, "/", attempts, " 次"));
  }
  return last;
}

}  // namespace vx::telemetry
