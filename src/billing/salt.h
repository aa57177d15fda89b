// The salt of an enveloped request: 16 random bytes as 32 lower-case
// hexadecimal characters, new for every request.
#pragma once

#include <string>

#include "base/result.h"

namespace vx::billing {

// Fails only when the random source does ("random_failed").
Result<std::string> Salt16();

}  // namespace vx::billing
