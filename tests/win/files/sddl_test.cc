// SDDL text reads into descriptors and writes back in Windows' spelling.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/security.h"

namespace vx::win {
namespace {

// Checks the conversion between SDDL text and security descriptors in both directions, along with
// the error codes for malformed text and the lookup of well-known SIDs. Most tests are tables of
// strings, and the round-trip helper parses a string and writes it back, so one comparison covers
// both converters. The mask here asks for owner, group and access list; the audit list is left
// out.
constexpr SECURITY_INFORMATION kAll =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::string RoundTrip(std::string_view in, SECURITY_INFORMATION info = kAll) {
  auto sd = ConvertStringSecurityDescriptorToSecurityDescriptorW(in);
  // A parse failure comes back as text that is not valid SDDL, so the comparison fails and shows
  // the error number.
  if (!sd.ok()) return "<error " + std::to_string(sd.error) + ">";
  return ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.value, info).value;
}

using SddlTest = vx::testing::SimMachineTest;

TEST_F(SddlTest, RoundTripsInWindowsSpelling) {
  struct Case {
    const char* in;
    const char* out;  // null: same as in
  };
  // Rows with a second string show what the writer normalises. Known SIDs become two-letter
  // aliases, and flags and rights take a fixed order, as CIOI becomes OICI. A mask equal to a
  // named right uses that name, so 0x1F01FF becomes FA; others become lower-case hex without
  // leading zeros. FRFX and decimal 1179817 are both 0x1200a9. The owner is written before the
  // group whatever the input order.
  const Case cases[] = {
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)", nullptr},
      {"O:BAG:SYD:PAI(A;OICIIOID;GA;;;CO)(D;NP;FW;;;WD)", nullptr},
      {"O:S-1-5-32-544G:S-1-5-18D:(A;;0x1F01FF;;;S-1-5-11)", "O:BAG:SYD:(A;;FA;;;AU)"},
      {"D:(A;;0x1200A9;;;BU)(A;;0x00000080;;;WD)", "D:(A;;0x1200a9;;;BU)(A;;0x80;;;WD)"},
      {"D:(A;;GRGX;;;BU)(A;;SDRCWDWO;;;BA)(A;;GA;;;SY)",
       "D:(A;;GXGR;;;BU)(A;;SDRCWDWO;;;BA)(A;;GA;;;SY)"},
      {"D:(A;CIOI;FRFX;;;BU)", "D:(A;OICI;0x1200a9;;;BU)"},
      {"D:(A;;1179817;;;BU)", "D:(A;;0x1200a9;;;BU)"},
      {"D:NO_ACCESS_CONTROL", nullptr},
      {"D:", nullptr},
      {"D:PARAI", nullptr},
      {"G:SYO:BA", "O:BAG:SY"},
      {"O:S-1-5-21-1004336348-1177238915-682003330-1001", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.in), c.out ? c.out : c.in) << c.in;
  }
}

TEST_F(SddlTest, WritesOnlyThePartsAskedFor) {
  const char* full = "O:BAG:SYD:P(A;;FA;;;SY)";
  EXPECT_EQ(RoundTrip(full, OWNER_SECURITY_INFORMATION), "O:BA");
  EXPECT_EQ(RoundTrip(full, DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;SY)");
  // Parts that are asked for but absent are left out rather than written empty.
  EXPECT_EQ(RoundTrip("O:BA", kAll), "O:BA");
}

TEST_F(SddlTest, BadTextNamesTheBadPart) {
  struct Case {
    const char* in;
    DWORD error;
  };
  // A bad SID gives ERROR_INVALID_SID, even inside an entry. A bad type, flag, right or field
  // count within an entry gives ERROR_INVALID_ACL. Faults in the text around the entries, such as
  // a missing bracket, trailing characters, a repeated owner or an unsupported section, give
  // ERROR_INVALID_PARAMETER.
  const Case cases[] = {
      {"O:XX", ERROR_INVALID_SID},
      {"O:S-2-5-18", ERROR_INVALID_SID},
      {"D:(A;;FA;;;S-1-5-x)", ERROR_INVALID_SID},
      {"D:(A;;FA;;;)", ERROR_INVALID_SID},
      {"D:(Q;;FA;;;SY)", ERROR_INVALID_ACL},
      {"D:(A;ZZ;FA;;;SY)", ERROR_INVALID_ACL},
      {"D:(A;;QQ;;;SY)", ERROR_INVALID_ACL},
      {"D:(A;;0xZZ;;;SY)", ERROR_INVALID_ACL},
      {"D:(A;;FA;;SY)", ERROR_INVALID_ACL},
      {"D:(A;;FA;x;;SY)", ERROR_INVALID_ACL},
      {"D:(A;;FA;;;SY", ERROR_INVALID_PARAMETER},
      {"D:X(A;;FA;;;SY)", ERROR_INVALID_PARAMETER},
      {"D:(A;;FA;;;SY)junk", ERROR_INVALID_PARAMETER},
      {"D:NO_ACCESS_CONTROL(A;;FA;;;SY)", ERROR_INVALID_PARAMETER},
      {"O:BAO:SY", ERROR_INVALID_PARAMETER},
      {"X:BA", ERROR_INVALID_PARAMETER},
      {"S:(AU;SA;FA;;;WD)", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.in).error, c.error) << c.in;
  }
}

TEST_F(SddlTest, DaclPresenceReadsBack) {
  struct Case {
    const char* in;
    bool present;
    bool null_dacl;
    std::size_t entries;
  };
  // Three states must stay distinct: no list at all, a null list that lets everyone in, and an
  // empty list that lets no one in.
  const Case cases[] = {
      {"O:BA", false, false, 0},
      {"D:NO_ACCESS_CONTROL", true, true, 0},
      {"D:", true, false, 0},
      {"D:P(A;;FA;;;SY)(A;;FA;;;BA)", true, false, 2},
  };
  for (const Case& c : cases) {
    auto sd = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.in);
    ASSERT_TRUE(sd.ok()) << c.in;
    auto dacl = GetSecurityDescriptorDacl(sd.value);
    ASSERT_TRUE(dacl.ok()) << c.in;
    EXPECT_EQ(dacl.value.present, c.present) << c.in;
    // The pointer is null both for an absent list and for a null one, so only the present flag
    // tells them apart.
    EXPECT_EQ(dacl.value.dacl == nullptr, !c.present || c.null_dacl) << c.in;
    if (dacl.value.dacl) {
      EXPECT_EQ(dacl.value.dacl->aces.size(), c.entries) << c.in;
    }
  }
}

TEST_F(SddlTest, WellKnownSidsAreTheWindowsOnes) {
  struct Case {
    WELL_KNOWN_SID_TYPE type;
    const char* sid;
  };
  const Case cases[] = {
      {WinWorldSid, "S-1-1-0"},
      {WinCreatorOwnerSid, "S-1-3-0"},
      {WinAuthenticatedUserSid, "S-1-5-11"},
      {WinLocalSystemSid, "S-1-5-18"},
      {WinBuiltinAdministratorsSid, "S-1-5-32-544"},
      {WinBuiltinUsersSid, "S-1-5-32-545"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreateWellKnownSid(c.type).value.value, c.sid);
  // A type outside the known set is refused rather than given a made-up SID.
  EXPECT_EQ(CreateWellKnownSid(9999).error, ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
