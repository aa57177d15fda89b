// GUID texts: read with or without braces and blanks, written in the
// Windows form, and compared in the canonical form.
#include "modernhotspot/winrt/guid_text.h"

#include <gtest/gtest.h>

namespace vx::modernhotspot::winrt {
namespace {

// Both spellings must give the same binary GUID, and writing it back always yields braces and
// upper case.
TEST(GuidTextTest, BracesCaseAndBlanksDoNotMatter) {
  Result<win::GUID> bare = NormalizeGUID("  6b29fc40-ca47-1067-b31d-00dd010662da ");
  Result<win::GUID> braced = NormalizeGUID("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  ASSERT_TRUE(bare.ok()) << bare.error().text();
  ASSERT_TRUE(braced.ok());
  EXPECT_EQ(*bare, *braced);
  EXPECT_EQ(WindowsGUIDText(*bare), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
}

TEST(GuidTextTest, BlankAndMalformedTextsFail) {
  Result<win::GUID> blank = NormalizeGUID("   ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().text(), "GUID 为空");
  Result<win::GUID> bad = NormalizeGUID(" 6b29fc40-ca47 ");
  ASSERT_FALSE(bad.ok());
  // rfind from position 0 is a prefix test: the message must quote the input with its blanks, and
  // the system's part after it is left open.
  EXPECT_EQ(bad.error().text().rfind("解析 GUID \" 6b29fc40-ca47 \": ", 0), 0u)
      << bad.error().text();
  EXPECT_TRUE(FindHresult(bad.error()).has_value());
}

// Even doubled braces are dropped here, so this form is more lenient than a single matched pair.
TEST(GuidTextTest, TheCanonicalFormDropsBlanksBracesAndCase) {
  EXPECT_EQ(CanonicalGUIDText(" {{6B29FC40-CA47-1067-B31D-00DD010662DA}} "),
            "6b29fc40-ca47-1067-b31d-00dd010662da");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
