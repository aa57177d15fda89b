// Text helpers for UTF-8 byte strings, with these rules for what a code
// point is: a valid UTF-8 sequence (no surrogates, no overlong forms, at
// most U+10FFFF) is one code point, and each byte that does not start one
// counts as one code point of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx {

// One decoded code point: `rune` is U+FFFD and `size` 1 for an invalid
// byte (size 0 only for empty input).
struct DecodedRune {
  char32_t rune;
  size_t size;
};
inline constexpr char32_t kReplacementChar = U'\uFFFD';
DecodedRune DecodeRune(std::string_view s);
DecodedRune DecodeLastRune(std::string_view s);

bool IsValidUtf8(std::string_view s);

// Unicode white space: \t \n \v \f \r, space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// `s` without leading and trailing white space (as strings.TrimSpace).
std::string_view TrimSpace(std::string_view s);

// The longest prefix of `s` with at most `max_code_points` code points.
// Invalid bytes count as one code point each and are kept as they are
// (pass the result through ToValidUtf8 if it must be valid).
std::string_view CutCodePoints(std::string_view s, size_t max_code_points);

// The longest prefix of `s` of at most `max_bytes` bytes that does not end
// inside a valid multi-byte sequence. Invalid bytes are one-byte code
// points, kept as they are.
std::string_view CutBytes(std::string_view s, size_t max_bytes);

// `s` with each run of invalid bytes replaced by one U+FFFD.
std::string ToValidUtf8(std::string_view s);

// ASCII-only case handling; other bytes are left alone.
bool EqualFoldAscii(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
char ToLowerAscii(char c);

// Appends the UTF-8 encoding of `r` (U+FFFD for surrogates and values past
// U+10FFFF).
void AppendUtf8(std::string& out, char32_t r);

}  // namespace vx
