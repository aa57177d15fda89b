// UTF-16 text for the Windows calls that take or give it.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// UTF-8 as UTF-16; each byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vx
