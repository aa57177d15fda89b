// Internal to base: OpenSSL's error queue as an Error.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::crypto_internal {

// The first error queued on this thread ("no detail" when none); clears
// the queue.
std::string OpenSslErrorText();

// code "crypto_failed": "<what>: <OpenSSL's first queued error>".
Error OpenSslError(std::string_view what);

}  // namespace vx::crypto_internal
