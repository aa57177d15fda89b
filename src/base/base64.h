// Base64 (RFC 4648): the standard and the URL-safe alphabet, each with and
// without '=' padding.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx {

enum class Base64Encoding {
  kStd,     // A-Z a-z 0-9 + /, padded
  kUrl,     // A-Z a-z 0-9 - _, padded
  kRawStd,  // standard alphabet, no padding
  kRawUrl,  // URL-safe alphabet, no padding
};

std::string Base64Encode(std::string_view bytes, Base64Encoding encoding = Base64Encoding::kStd);

// Strict: only the encoding's alphabet (no white space or line breaks),
// padding exactly as the encoding has it (required for kStd/kUrl, refused
// for the raw ones), and the unused bits of the last character zero (so
// each byte string has exactly one text). Error code "base64_invalid".
Result<std::string> Base64Decode(std::string_view text,
                                 Base64Encoding encoding = Base64Encoding::kStd);

}  // namespace vx
