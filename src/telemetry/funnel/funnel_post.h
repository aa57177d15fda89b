// Posting one batch of funnel records to the service's "/log/funnel".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr std::string_view kInvalidFunnelAckCode = "invalid_funnel_ack";

// Ok when `body` is an acknowledgement of exactly `events` records: ok
// true, n and accepted equal to `events`, rejected 0, inserted plus
// deduplicated equal to `events`. Missing keys read as false or 0; other
// keys are ignored.
bool IsExactFunnelAck(std::string_view body, size_t events);

// Up to three attempts, after the reporter's retry waits. A 429 answer
// ends the upload at once with a rate-limit error (funnel_retry_after.h),
// a request that cannot be built fails at once and the end of `ctx` ends
// the retries with its error; otherwise the third failure as
// "attempt 3/3: <cause>".
Error PostFunnelWithRetry(const ReporterCore& core, const Context& ctx, const std::string& body,
                          const std::string& token, size_t events);

}  // namespace vx::telemetry
