// Posting one batch of engine events to the service, with retry.
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

// Codes of a failed attempt besides the HTTP client's own.
inline constexpr const char* kHttpStatusCode = "http_status";  // "HTTP 503"
inline constexpr const char* kInvalidAckCode = "invalid_ack";  // not an exact acknowledgement

// Up to three attempts, after the reporter's retry waits (none, 200 ms,
// 500 ms): POST `body` to the service's "/log/engine" with `token`. Ok
// once an answer acknowledges exactly `events` events. A request that
// cannot be built fails at once; the end of `ctx` ends the retries with its
// error; otherwise the last attempt's failure, as "第 3/3 次: <cause>".
Error PostWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                    const std::string& token, size_t events);

}  // namespace vx::telemetry
