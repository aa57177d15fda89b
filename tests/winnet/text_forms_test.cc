// Quoting for messages.
#include "winnet/text_forms.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

// Feeds QuoteText raw strings and checks that printable text, Chinese included, stays as it is
// while quotes, control bytes, invalid UTF-8 and invisible characters are escaped.
TEST(TextFormsTest, QuoteEscapesAsGoDoes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The explicit length 3 keeps the NUL and y; "\xff" is split from "ab" because a hex escape
  // would swallow those letters.
  const Case cases[] = {
      {"Wi-Fi", "\"Wi-Fi\""},
      {"", "\"\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\tb\nc\r", "\"a\\tb\\nc\\r\""},
      {std::string("x\0y", 3), "\"x\\x00y\""},
      {"\x7f", "\"\\x7f\""},
      {"\xff"
       "ab",
       "\"\\xffab\""},
      {"以太网 2", "\"以太网 2\""},
      {"é", "\"é\""},
      {"\xC2\xA0", "\"\\u00a0\""},              // no-break space
      {"\xE2\x80\x8B", "\"\\u200b\""},          // zero-width space
      {"\xF3\xB0\x80\x80", "\"\\U000f0000\""},  // private use, plane 15
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vx::winnet
