// SHA-256, HMAC-SHA256 and constant-time comparison (OpenSSL 3). Digests
// are raw bytes (32); HexEncode them for text. The digest calls go through
// OpenSSL's provider machinery and can fail in principle (error code
// "crypto_failed"), so they return Result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx {

inline constexpr size_t kSha256Size = 32;

Result<std::string> Sha256(std::string_view data);
Result<std::string> HmacSha256(std::string_view key, std::string_view data);

// Equal contents, in time that depends only on the lengths (CRYPTO_memcmp);
// different lengths compare unequal at once.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace vx
