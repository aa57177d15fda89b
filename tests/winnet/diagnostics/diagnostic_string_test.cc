// The diagnostic text cleaner: what it removes, what it trims, and that
// its cut never splits a character.
#include "winnet/diagnostics/diagnostic_string.h"

#include <gtest/gtest.h>

#include <string>

namespace vx::winnet {
namespace {

// Builds texts whose byte length is known, n times the length of the piece.
std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit counts bytes: 64 two-byte characters fill 128 exactly, while three-byte ones stop at
// 42, or 126 bytes, since a 43rd would need 129. Removed characters leave no gap, so the tab
// vanishes. Trimming comes before the cut, which is why "ab cd" cut at 3 keeps its trailing space.
TEST(SanitizeDiagnosticStringTest, CleansTrimsAndCutsByWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"tab inside, spaces around", "  Wi-Fi\t2  ", 128, "Wi-Fi2"},
      {"invalid bytes", "Intel\xff\xfe(R)", 128, "Intel(R)"},
      {"a real U+FFFD",
       "a\xEF\xBF\xBD"
       "b",
       128, "ab"},
      {"C1 controls and DEL",
       "a\xC2\x85"
       "b\x7F"
       "c\xC2\x9F",
       128, "abc"},
      {"Unicode space trimmed",
       "\xE3\x80\x80"
       "name\xC2\xA0",
       128, "name"},
      {"two-byte characters", Repeat("\xC3\xA9", 100), 128, Repeat("\xC3\xA9", 64)},
      {"three-byte characters", Repeat("\xE4\xB8\xAD", 43), 128, Repeat("\xE4\xB8\xAD", 42)},
      {"no trim after the cut", "ab cd", 3, "ab "},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeDiagnosticString(c.text, c.max), c.want);
  }
}

}  // namespace
}  // namespace vx::winnet
