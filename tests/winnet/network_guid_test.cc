// The GUID normal form, validity, the owned pair and the braced form.
#include "winnet/network_guid.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

// Checks the text rules for network GUIDs with tables of inputs and expected results. The normal
// form is the base: surrounding blanks go first, then braces, then case, and the validity and
// ownership rows show the same tolerance for blanks, braces and case. This constant is the normal
// form that the other spellings of the GUID are compared with.
constexpr const char* kGuid = "6b29fc40-ca47-1067-b31d-00dd010662da";

TEST(NetworkGuidTest, NormalFormTrimsSpaceThenBracesThenLowers) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" {6B29FC40-CA47-1067-B31D-00DD010662DA} ", kGuid},
      {"6b29fc40-ca47-1067-b31d-00dd010662da", kGuid},
      {"{{6B29FC40-CA47-1067-B31D-00DD010662DA}}", kGuid},
      {"\t{6B29FC40-CA47-1067-B31D-00DD010662DA\n", kGuid},
      // Braces go only after the spaces: the inner blanks stay.
      {"{ 6b29fc40-ca47-1067-b31d-00dd010662da }", " 6b29fc40-ca47-1067-b31d-00dd010662da "},
      {"", ""},
  };
  // The quotes in the failure message make leading and trailing blanks visible.
  for (const Case& c : cases) EXPECT_EQ(NormalizeNetworkGUID(c.in), c.out) << '"' << c.in << '"';
}

TEST(NetworkGuidTest, ValidityTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {kGuid, true},
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
      {"  6B29FC40-CA47-1067-B31D-00DD010662DA  ", true},
      {"6b29fc40-ca47-1067-b31d-00dd010662dg", false},  // a "g"
      {"6b29fc40-ca47-1067-b31d-00dd010662d", false},   // 35 characters
      {"6b29fc40-ca47-1067-b31d-00dd010662daa", false},
      {"6b29fc40ca47-1067-b31d-00dd010662da-", false},  // a misplaced hyphen
      {"6b29fc40-ca47-1067-b31d_00dd010662da", false},
      {"", false},
  };
  // Validity needs 36 characters with hyphens in their places; length alone is not enough, as the
  // row with a moved hyphen shows.
  for (const Case& c : cases) EXPECT_EQ(ValidNetworkGUID(c.text), c.valid) << c.text;
}

TEST(NetworkGuidTest, OwnedPairTable) {
  struct Case {
    const char* a;
    const char* b;
    bool owned;
  };
  const Case cases[] = {
      {"{ab}", "{cd}", false},                                   // shorter than 8 characters
      {"{6B29FC40-CA47-1067-B31D-00DD010662DA}", kGuid, false},  // equal without case
      {kGuid, "aa29fc40-ca47-1067-b31d-00dd010662da", true},
      {"12345678", "abcdefgh", true},  // well-formedness is not asked
      {" {1234567} ", "abcdefgh", false},
      {"", "", false},
  };
  // Lengths count after normalising: " {1234567} " shrinks to 7 characters and is refused, while
  // "12345678" has 8 and passes. The two must also differ once normalised.
  for (const Case& c : cases)
    EXPECT_EQ(ValidOwnershipGUIDs(c.a, c.b), c.owned) << c.a << " " << c.b;
}

TEST(NetworkGuidTest, BracesWrapsOnlyWhatDoesNotStartWithABrace) {
  // Blanks are trimmed before the braces are added.
  EXPECT_EQ(Braces(" 1234 "), "{1234}");
  // A leading brace is taken as it stands, so the missing closing one is not supplied.
  EXPECT_EQ(Braces("{1234"), "{1234");
  // The closing brace already there is not doubled.
  EXPECT_EQ(Braces("1234}"), "{1234}");
  EXPECT_EQ(Braces("  {6b29fc40}  "), "{6b29fc40}");
}

}  // namespace
}  // namespace vx::winnet
