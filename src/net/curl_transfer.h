// Runs one prepared libcurl transfer to its end, or until a context ends.
// Private to src/net.
#pragma once

#include <curl/curl.h>

#include "base/context.h"

namespace vx::net {

struct CurlTransferOutcome {
  // The transfer's own result; meaningless when context_ended.
  CURLcode code = CURLE_OK;
  // The context ended first; the transfer was abandoned mid-way.
  bool context_ended = false;
};

// Drives `easy` on a multi handle of its own, so that the end of `ctx`
// wakes the wait at once (curl_multi_wakeup from the context's stop
// callback) instead of at the next progress tick. A transfer libcurl has
// already seen finish wins over a context that ends at that moment.
CurlTransferOutcome RunCurlTransfer(const Context& ctx, CURL* easy);

}  // namespace vx::net
