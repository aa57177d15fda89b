// What the two uploads share: the POST of a batch to the service with the
// telemetry token, and the attempts after the reporter's retry waits.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace vx::telemetry {

struct ReporterCore;

// A JSON POST of `body` to the service's `path` with `token`, its answer
// read up to 4096 bytes.
net::HttpRequest TelemetryPost(const ReporterCore& core, std::string_view path,
                               const std::string& body, const std::string& token);

struct PostAttempt {
  Error error;         // none when the service acknowledged the batch
  bool final = false;  // no further attempt (a request that cannot be built always is)
};

// One attempt after each of the reporter's retry waits, until one
// succeeds or is final. The end of `ctx` ends the attempts with its error;
// otherwise the last failure, wrapped as `label(i, n)` for attempt i of n.
Error RetryPosts(const ReporterCore& core, const Context& ctx,
                 const std::function<PostAttempt()>& attempt,
                 std::string (*label)(size_t i, size_t n));

}  // namespace vx::telemetry
