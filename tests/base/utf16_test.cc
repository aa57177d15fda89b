// UTF-16 for the Windows calls: characters beyond the first plane become
// surrogate pairs and back, and what cannot be converted becomes U+FFFD.
#include "base/utf16.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Utf16Test, RoundTripsEveryPlane) {
  for (const char* text : {"", "plain", "热点", "emoji \xF0\x9F\x98\x80 end"}) {
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Utf16Test, WhatCannotBeConvertedIsTheReplacementCharacter) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            std::u16string(u"a\uFFFDb"));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"x\xD800y")), "x\xEF\xBF\xBDy");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vx
