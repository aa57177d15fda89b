// Random identifiers: lower-case hex of secure random bytes.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace vx {

// The sizes the programs use.
inline constexpr size_t kHexId16 = 16;  // 8 random bytes
inline constexpr size_t kHexId32 = 32;  // 16 random bytes
inline constexpr size_t kHexId64 = 64;  // 32 random bytes

// `chars` lower-case hex characters from chars / 2 random bytes. `chars`
// must be even and in [2, 1024] (error code "invalid_argument"); a failing
// random source gives "random_failed".
Result<std::string> RandomHexId(size_t chars);

}  // namespace vx
