// GUID texts as COM writes and reads them.
#include <gtest/gtest.h>

#include "win/com.h"

namespace vx::win {
namespace {

// Checks both directions of the GUID text conversion against one value whose bytes and text are
// known.
constexpr GUID kGuid = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

TEST(GuidStringsTest, WritesTheBracedUpperCaseForm) {
  EXPECT_EQ(StringFromGUID2(kGuid), "{4D36E972-E325-11CE-BFC1-08002BE10318}");
}

TEST(GuidStringsTest, ReadsOnlyTheBracedForm) {
  GUID g;
  EXPECT_EQ(IIDFromString("{4d36e972-e325-11ce-BFC1-08002be10318}", &g), S_OK);
  EXPECT_EQ(g, kGuid);
  // In turn: no braces, a digit short, a missing dash made up by an extra digit so the length
  // stays 38, and a non-hex digit.
  for (const char* bad :
       {"4d36e972-e325-11ce-bfc1-08002be10318", "{4d36e972-e325-11ce-bfc1-08002be1031}",
        "{4d36e972e325-11ce-bfc1-08002be103180}", "{4d36e972-e325-11ce-bfc1-08002be1031g}", ""}) {
    EXPECT_EQ(IIDFromString(bad, &g), E_INVALIDARG) << bad;
    // A failed read clears the output instead of leaving the earlier GUID.
    EXPECT_EQ(g, GUID{});
  }
}

}  // namespace
}  // namespace vx::win
