// Internal to base: OpenSSL's error queue as an Error.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::crypto_internal {

// code "crypto_failed": "<what>: <OpenSSL's first queued error>"; clears
// the thread's OpenSSL error queue.
Error OpenSslError(std::string_view what);

}  // namespace vx::crypto_internal
