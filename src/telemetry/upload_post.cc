/*
 * Builds the upload request and runs the retry loop. RetryPosts leaves the sending to the attempt
 * callback and decides from its outcome whether to stop or go round again.
 */
#include "telemetry/upload_post.h"

#include "base/strcat.h"
#include "base/ticker.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {
namespace {

constexpr size_t kAckReadBytes = 4096;

}  // namespace

net::HttpRequest TelemetryPost(const ReporterCore& core, std::string_view path,
                               const std::string& body, const std::string& token) {
  net::HttpRequest request{.method = "POST",
                           .url = StrCat(core.server, path),
                           .body = body,
                           .max_body_bytes = kAckReadBytes};
  request.headers.Add("Content-Type", "application/json");
  request.headers.Add("X-Engine-Telemetry-Token", token);
  return request;
}

Error RetryPosts(const ReporterCore& core, const Context& ctx,
                 const std::function<PostAttempt()>& attempt,
                 std::string (*label)(size_t i, size_t n)) {
  // Each wait precedes one attempt, so the number of waits is the number of attempts; a first wait
  // of zero means the first try starts at once.
  const size_t attempts = core.upload_retry_waits.size();
  Error last;
  for (size_t i = 0; i < attempts; ++i) {
    if (core.upload_retry_waits[i] > SteadyDuration::zero()) {
      if (Error err = SleepFor(ctx, core.upload_retry_waits[i])) return err;
    }
    // A zero wait skips SleepFor, so this check stops an ended context from starting another
    // attempt.
    if (Error err = ctx.Err()) return err;
    PostAttempt outcome = attempt();
    if (!outcome.error) return {};
    // A request that cannot be sent will not get better.
    if (outcome.final || outcome.error.code() == net::kHttpInvalidRequest) return outcome.error;
    // The label counts from 1: the first of three attempts gets label(1, 3). Each failure replaces
    // the one before.
    last = Wrap(outcome.error, label(i + 1, attempts));
  }
  return last;
}

}  // namespace vx::telemetry
