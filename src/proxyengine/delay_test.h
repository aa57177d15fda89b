// A delay test: one GET of an HTTP or HTTPS URL through an outbound, timed
// from the dial to the answer's status line. HTTPS verifies the server
// against the machine's trusted roots and the URL's host name.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "proxyengine/outbound.h"

namespace vx::proxyengine {

struct DelayResult {
  bool timed_out = false;     // the limit passed first
  std::int64_t delay_ms = 0;  // at least 1 on success
  Error error;                // the cause otherwise
};

DelayResult MeasureDelay(Outbound& outbound, const std::string& url,
                         std::chrono::milliseconds limit);

}  // namespace vx::proxyengine
