// New objects take what their folder passes on; protected lists keep out
// what the folder passes on; a folder's new list reaches what it holds.
#include <gtest/gtest.h>

#include "support/sim_files.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Checks how access lists flow from a folder to what it holds, both when an object is created and
// when a list is set later. Tests force a known protected list onto a folder, create objects below
// it, and compare their lists as SDDL text. Order matters: an object takes its inherited entries
// at creation, so the folder's list has to be in place first. Later changes go through SetDacl,
// which is what sets off the walk down the tree.
constexpr const char* kParent = "C:\\ProgramData\\parent";
// The account that owns new files once the machine runs without elevation.
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

Acl ParseDacl(std::string_view sddl) {
  auto sd = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl);
  EXPECT_TRUE(sd.ok()) << sddl;
  // Text without a D: part gives an empty list, which grants nothing, rather than a null one,
  // which grants everything.
  return sd.value.dacl.value_or(Acl{});
}

// Only the entries of the parsed text are passed on, so a P in it would have no effect. Protection
// is decided by extra: the protected flag, the unprotected flag, or 0 to leave it as it is.
DWORD SetDacl(std::string_view path, std::string_view sddl, SECURITY_INFORMATION extra) {
  Acl acl = ParseDacl(sddl);
  return SetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | extra, nullptr,
                               nullptr, &acl, nullptr);
}

class InheritanceTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(CreateDirectoryW(kParent), 0u); }
};

TEST_F(InheritanceTest, EntriesPassOnByTheirFlags) {
  struct Case {
    const char* entry;  // on the parent, after (A;OICI;FA;;;BA)
    const char* file;   // what a file in the parent gets (after BA's entry)
    const char* folder;
    const char* grandchild_file;  // in that folder
    const char* grandchild_folder;
  };
  // An OI entry takes effect on files, while a folder holds it as OIIOID: inert there but passed
  // on to files below. CI alone skips files. NP strips the inheritance flags from the first copy,
  // so grandchildren get nothing. IO is dropped on a child folder, where the entry starts to
  // apply. A generic right is split on folders: GR becomes an effective FR plus an inherit-only GR
  // that later objects can map for themselves.
  const Case cases[] = {
      {"(A;OI;FA;;;BU)", "(A;ID;FA;;;BU)", "(A;OIIOID;FA;;;BU)", "(A;ID;FA;;;BU)",
       "(A;OIIOID;FA;;;BU)"},
      {"(A;CI;FA;;;BU)", "", "(A;CIID;FA;;;BU)", "", "(A;CIID;FA;;;BU)"},
      {"(A;OICI;FA;;;BU)", "(A;ID;FA;;;BU)", "(A;OICIID;FA;;;BU)", "(A;ID;FA;;;BU)",
       "(A;OICIID;FA;;;BU)"},
      {"(A;OICINP;FA;;;BU)", "(A;ID;FA;;;BU)", "(A;ID;FA;;;BU)", "", ""},
      {"(A;OICIIO;FA;;;BU)", "(A;ID;FA;;;BU)", "(A;OICIID;FA;;;BU)", "(A;ID;FA;;;BU)",
       "(A;OICIID;FA;;;BU)"},
      {"(D;OICI;FW;;;BU)", "(D;ID;FW;;;BU)", "(D;OICIID;FW;;;BU)", "(D;ID;FW;;;BU)",
       "(D;OICIID;FW;;;BU)"},
      {"(A;;FA;;;BU)", "", "", "", ""},
      // Creator owner becomes the creator (elevated: Administrators), and an
      // entry that both applies and passes on is split in two.
      {"(A;OICIIO;GA;;;CO)", "(A;ID;FA;;;BA)", "(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)",
       "(A;ID;FA;;;BA)", "(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)"},
      {"(A;OICI;GR;;;BU)", "(A;ID;FR;;;BU)", "(A;ID;FR;;;BU)(A;OICIIOID;GR;;;BU)", "(A;ID;FR;;;BU)",
       "(A;ID;FR;;;BU)(A;OICIIOID;GR;;;BU)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = std::string(kParent) + "\\case" + std::to_string(n++);
    ASSERT_EQ(CreateDirectoryW(dir), 0u);
    // Each case has its own folder, and the P keeps entries from kParent out of the results. This
    // must come before the children are created, since they copy their entries at that moment.
    ASSERT_EQ(sim::ForceSecurity(dir, std::string("O:BAG:SYD:P(A;OICI;FA;;;BA)") + c.entry), 0u);
    ASSERT_EQ(testing::WriteText(dir + "\\file", ""), 0u);
    ASSERT_EQ(CreateDirectoryW(dir + "\\folder"), 0u);
    ASSERT_EQ(testing::WriteText(dir + "\\folder\\file", ""), 0u);
    ASSERT_EQ(CreateDirectoryW(dir + "\\folder\\folder"), 0u);
    // The BA entry leads every list, so each expectation is that entry plus the case's own text.
    // Files lose the OICI flags because they have nothing to pass on.
    EXPECT_EQ(vx::testing::DaclOf(dir + "\\file"), std::string("D:(A;ID;FA;;;BA)") + c.file)
        << c.entry;
    EXPECT_EQ(vx::testing::DaclOf(dir + "\\folder"), std::string("D:(A;OICIID;FA;;;BA)") + c.folder)
        << c.entry;
    EXPECT_EQ(vx::testing::DaclOf(dir + "\\folder\\file"),
              std::string("D:(A;ID;FA;;;BA)") + c.grandchild_file)
        << c.entry;
    EXPECT_EQ(vx::testing::DaclOf(dir + "\\folder\\folder"),
              std::string("D:(A;OICIID;FA;;;BA)") + c.grandchild_folder)
        << c.entry;
  }
}

TEST_F(InheritanceTest, NothingPassedOnGivesTheTokenDefaultList) {
  // Neither entry has OI or CI, so a new file inherits nothing and its list comes from the
  // creator's token instead. Those entries carry no ID flag.
  ASSERT_EQ(sim::ForceSecurity(kParent, "O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
  ASSERT_EQ(testing::WriteText(std::string(kParent) + "\\file", ""), 0u);
  EXPECT_EQ(sim::SecuritySddl(std::string(kParent) + "\\file"),
            "O:BAG:S-1-5-21-1004336348-1177238915-682003330-513D:(A;;FA;;;SY)(A;;FA;;;BA)");

  // As a standard user the default list gains the user's own entry in front, and the user rather
  // than Administrators becomes the owner.
  vx::testing::ScopedSimMachine standard({.elevated = false});
  const char* dir = "C:\\Users\\vx\\private";
  ASSERT_EQ(CreateDirectoryW(dir), 0u);
  ASSERT_EQ(sim::ForceSecurity(dir, std::string("D:P(A;;FA;;;") + kUser + ")"), 0u);
  ASSERT_EQ(testing::WriteText(std::string(dir) + "\\file", ""), 0u);
  EXPECT_EQ(sim::SecuritySddl(std::string(dir) + "\\file"),
            std::string("O:") + kUser +
                "G:S-1-5-21-1004336348-1177238915-682003330-513D:(A;;FA;;;" + kUser +
                ")(A;;FA;;;SY)(A;;FA;;;BA)");
}

TEST_F(InheritanceTest, ProtectionKeepsOutWhatTheFolderPassesOn) {
  ASSERT_EQ(sim::ForceSecurity(kParent, "O:BAG:SYD:P(A;OICI;FA;;;BA)"), 0u);
  std::string file = std::string(kParent) + "\\file";
  ASSERT_EQ(testing::WriteText(file, ""), 0u);

  // The inherited BA entry disappears, as the caller's list does not include it and protection
  // stops it from being added back.
  ASSERT_EQ(SetDacl(file, "D:(A;;FR;;;BU)", PROTECTED_DACL_SECURITY_INFORMATION), 0u);
  EXPECT_EQ(vx::testing::DaclOf(file), "D:P(A;;FR;;;BU)");
  // Neither flag: the object stays as protected as it was.
  ASSERT_EQ(SetDacl(file, "D:(A;;FR;;;AU)", 0), 0u);
  EXPECT_EQ(vx::testing::DaclOf(file), "D:P(A;;FR;;;AU)");
  // Unprotected: the folder's entries come back after the explicit ones;
  // entries the caller marked inherited are not taken as explicit.
  ASSERT_EQ(SetDacl(file, "D:(A;;FR;;;AU)(A;ID;FA;;;WD)", UNPROTECTED_DACL_SECURITY_INFORMATION),
            0u);
  // The WD entry was marked ID, so it is dropped, and the inherited part is worked out afresh from
  // the folder, giving BA.
  EXPECT_EQ(vx::testing::DaclOf(file), "D:(A;;FR;;;AU)(A;ID;FA;;;BA)");
  // Protecting a list that holds inherited entries makes them explicit.
  ASSERT_EQ(SetDacl(file, "D:(A;;FR;;;AU)(A;ID;FA;;;BA)", PROTECTED_DACL_SECURITY_INFORMATION), 0u);
  // Only the ID flag is lost; the BA entry itself stays, now as part of the object's own list.
  EXPECT_EQ(vx::testing::DaclOf(file), "D:P(A;;FR;;;AU)(A;;FA;;;BA)");
}

TEST_F(InheritanceTest, AFolderListReachesUnprotectedObjectsAllTheWayDown) {
  std::string child = std::string(kParent) + "\\child";
  std::string grandchild = child + "\\file";
  std::string guarded = std::string(kParent) + "\\guarded";
  ASSERT_EQ(sim::ForceSecurity(kParent, "O:BAG:SYD:P(A;OICI;FA;;;BA)"), 0u);
  ASSERT_EQ(CreateDirectoryW(child), 0u);
  ASSERT_EQ(testing::WriteText(grandchild, ""), 0u);
  ASSERT_EQ(testing::WriteText(guarded, ""), 0u);
  // With no protection flag the child stays unprotected, so it keeps its inherited BA entry beside
  // the new explicit one.
  ASSERT_EQ(SetDacl(child, "D:(A;;FR;;;BU)", 0), 0u);
  ASSERT_EQ(SetDacl(guarded, "D:(A;;FR;;;BU)", PROTECTED_DACL_SECURITY_INFORMATION), 0u);

  // The child's own BU entry has no inheritance flags, so the file below it is unaffected.
  ASSERT_EQ(vx::testing::DaclOf(grandchild), "D:(A;ID;FA;;;BA)");

  ASSERT_EQ(
      SetDacl(kParent, "D:(A;OICI;FA;;;BA)(A;OICI;FR;;;AU)", PROTECTED_DACL_SECURITY_INFORMATION),
      0u);
  // Explicit entries come first, then the inherited ones in the parent's order. The child folder
  // keeps OICI on them, which is how they reach the file one level further down.
  EXPECT_EQ(vx::testing::DaclOf(child), "D:(A;;FR;;;BU)(A;OICIID;FA;;;BA)(A;OICIID;FR;;;AU)");
  EXPECT_EQ(vx::testing::DaclOf(grandchild), "D:(A;ID;FA;;;BA)(A;ID;FR;;;AU)");
  EXPECT_EQ(vx::testing::DaclOf(guarded), "D:P(A;;FR;;;BU)");
}

TEST_F(InheritanceTest, TheWalkGoesBelowOnlyFoldersItChanged) {
  std::string child = std::string(kParent) + "\\child";
  std::string grandchild = child + "\\file";
  ASSERT_EQ(sim::ForceSecurity(kParent, "O:BAG:SYD:P(A;OICI;FA;;;BA)"), 0u);
  ASSERT_EQ(CreateDirectoryW(child), 0u);
  ASSERT_EQ(testing::WriteText(grandchild, ""), 0u);
  // A list the walk would rewrite, were it to come this far down.
  ASSERT_EQ(sim::ForceSecurity(grandchild, "D:(A;;FR;;;BU)"), 0u);

  // An entry that passes nothing on leaves the child as it was.
  ASSERT_EQ(SetDacl(kParent, "D:(A;OICI;FA;;;BA)(A;;FR;;;AU)", PROTECTED_DACL_SECURITY_INFORMATION),
            0u);
  // The new AU entry has no OI or CI, so the child's recomputed list equals its old one and the
  // walk stops there. The forced list on the file below survives as proof.
  EXPECT_EQ(vx::testing::DaclOf(child), "D:(A;OICIID;FA;;;BA)");
  EXPECT_EQ(vx::testing::DaclOf(grandchild), "D:(A;;FR;;;BU)");

  ASSERT_EQ(
      SetDacl(kParent, "D:(A;OICI;FA;;;BA)(A;OICI;FR;;;AU)", PROTECTED_DACL_SECURITY_INFORMATION),
      0u);
  // This time the child's list changes, so the walk goes on to the file. Its explicit BU entry is
  // kept and both inherited entries are added after it.
  EXPECT_EQ(vx::testing::DaclOf(grandchild), "D:(A;;FR;;;BU)(A;ID;FA;;;BA)(A;ID;FR;;;AU)");
}

}  // namespace
}  // namespace vx::win
