// Text forms the network messages and comparisons need.
#pragma once

#include <string>
#include <string_view>

namespace vx::winnet {

// The text in double quotes with Go's escapes ("%q"): \" \\ \n \t ...,
// \xHH for invalid bytes and control characters, \uHHHH for other
// characters that do not print.
std::string QuoteText(std::string_view text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// UTF-8 as UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace vx::winnet
