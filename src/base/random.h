// Secure random bytes from OpenSSL's RAND_bytes. Tests can make the source
// fail with vx::testing::ScopedRandomFailure (base/random_testing.h).
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace vx {

// `n` random bytes. Error code "random_failed" when the source fails.
Result<std::string> RandomBytes(size_t n);

}  // namespace vx
