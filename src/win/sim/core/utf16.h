// UTF-8 and UTF-16 texts of the simulated machine (Windows speaks UTF-16;
// the facade and the state files speak UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace vx::win::sim {

// A byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vx::win::sim
