// Hexadecimal: lower-case encoding, strict decoding.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx {

std::string HexEncode(std::string_view bytes);

// Even length, digits 0-9 a-f A-F only (no prefix, no spaces). Error code
// "hex_invalid".
Result<std::string> HexDecode(std::string_view hex);

// 0-15 for a hex digit of either case, -1 otherwise.
int HexDigitValue(char c);

// True if `s` is `len` characters of lower-case hex (0-9 a-f).
bool IsLowerHex(std::string_view s, size_t len);

}  // namespace vx
