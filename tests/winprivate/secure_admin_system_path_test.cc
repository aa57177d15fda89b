/*
 * Checks on a simulated machine that SecureAdminSystemPath leaves a file or folder open only to
 * SYSTEM and Administrators, or says which step stopped it. The fixture makes a folder with one
 * file in it. A test then forces a starting owner and access list onto them, makes the call, and
 * reads the owner and list back from the machine. Two ways through the code are covered: the
 * ordinary one, and a repair for a file that Administrators cannot open, which borrows privileges
 * and takes ownership first. Links and paths that are not absolute must be turned away before
 * anything is changed.
 */
#include "winprivate/secure_admin_system_path.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/sim_files.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"
#include "win/sim/security/token_testing.h"

namespace vx::winprivate {
namespace {

constexpr const char* kDir = "C:\\ProgramData\\VivuZaruvuVeDa";
constexpr const char* kFile = "C:\\ProgramData\\VivuZaruvuVeDa\\state.json";
// In this notation P blocks inheritance from the parent, and the two entries give full access to
// SYSTEM (SY) and Administrators (BA).
constexpr const char* kProtected = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Another local account, and a list that lets only that account in.
constexpr const char* kStranger = "S-1-5-21-1004336348-1177238915-682003330-2001";

class SecureAdminSystemPathTest : public testing::SimMachineTest {
 protected:
  void SetUp() override { MakeFolderAndFile(); }
  // Kept apart from SetUp because the table of failing steps calls it again for each new machine
  // it creates.
  void MakeFolderAndFile() {
    // An Error is true when something went wrong, so ASSERT_FALSE here and below means that the
    // call succeeded.
    ASSERT_FALSE(fs::MkdirAll(kDir));
    auto f = fs::CreateExclusive(kFile);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE(f->Close());
  }
  void LockOutAdministrators(std::string_view path) {
    // The owner has to change along with the list: Windows lets an owner read and rewrite the list
    // even with no entry in it. With a stranger in both places, Administrators have no ordinary
    // way in.
    ASSERT_EQ(win::sim::ForceSecurity(
                  path, std::string("O:") + kStranger + "G:SYD:P(A;;FA;;;" + kStranger + ")"),
              0u);
  }
};

TEST_F(SecureAdminSystemPathTest, GivesFilesAndFoldersOnlyTheTwoProtectedEntries) {
  // The folder first passes inheritable entries on to the file.
  ASSERT_EQ(win::sim::ForceSecurity(kDir, "O:BAG:SYD:(A;OICI;FA;;;BU)(A;OICI;FA;;;SY)"), 0u);
  // ID marks entries as inherited. They must disappear together with the folder's hold on the
  // file, which a list that only gained new entries would not achieve.
  ASSERT_EQ(win::sim::ForceSecurity(kFile, "O:BAG:SYD:(A;ID;FA;;;BU)(A;ID;FA;;;SY)"), 0u);
  // The file goes first, while its folder still has the inheritable entries, so its result cannot
  // come from a parent already cleaned up.
  for (const char* path : {kFile, kDir}) {
    ASSERT_FALSE(SecureAdminSystemPath(path)) << path;
    EXPECT_EQ(testing::DaclOf(path), kProtected) << path;
    // Idempotent.
    ASSERT_FALSE(SecureAdminSystemPath(path)) << path;
    EXPECT_EQ(testing::DaclOf(path), kProtected) << path;
  }
}

TEST_F(SecureAdminSystemPathTest, RefusesPathsThatCouldRedirectOrAlias) {
  ASSERT_EQ(win::sim::MakeSymbolicLink("C:\\ProgramData\\link.json", kFile), 0u);
  ASSERT_EQ(win::sim::MakeJunction("C:\\ProgramData\\junction", kDir), 0u);
  // From here on the file has two names and a link count of 2, so it is refused under its own name
  // as well as under the alias.
  ASSERT_EQ(win::sim::MakeHardLink(kFile, "C:\\ProgramData\\alias.json"), 0u);

  struct Case {
    const char* path;
    const char* want;
  };
  // Absolute means a drive and a root together. \ProgramData lacks the drive, and C:ProgramData
  // depends on the current folder of drive C, so both are refused like a plain relative path.
  const Case cases[] = {
      {"relative\\state.json", "private path must be absolute"},
      {"\\ProgramData\\VivuZaruvuVeDa", "private path must be absolute"},
      {"C:ProgramData", "private path must be absolute"},
      {"", "private path must be absolute"},
      {"C:\\ProgramData\\link.json", "private path is a reparse point"},
      {"C:\\ProgramData\\junction", "private path is a reparse point"},
      {kFile, "private file has 2 hard links"},
      {"C:\\ProgramData\\alias.json", "private file has 2 hard links"},
  };
  for (const Case& c : cases) {
    Error err = SecureAdminSystemPath(c.path);
    EXPECT_EQ(err.text(), c.want) << c.path;
  }
  // A folder passes whatever its link count.
  EXPECT_FALSE(SecureAdminSystemPath(kDir));
  // Nothing was changed through the link.
  EXPECT_NE(testing::DaclOf(kFile), kProtected);
}

TEST_F(SecureAdminSystemPathTest, MissingPathFailsWithTheSystemErrorUnwrapped) {
  Error err = SecureAdminSystemPath("C:\\ProgramData\\VivuZaruvuVeDa\\absent.json");
  ASSERT_TRUE(err);
  EXPECT_EQ(FindWin32(err), win::ERROR_FILE_NOT_FOUND);
  // The whole text is compared, so no step name may stand in front of it, whereas the failures in
  // the table further down do carry one.
  EXPECT_EQ(err.text(), Win32Error(win::ERROR_FILE_NOT_FOUND).text());
}

TEST_F(SecureAdminSystemPathTest, RepairsAFileThatShutsOutTheAdministrators) {
  LockOutAdministrators(kFile);
  // Success needs the repair: Administrators must first become the owner before they can replace a
  // list that shuts them out.
  ASSERT_FALSE(SecureAdminSystemPath(kFile));
  EXPECT_EQ(testing::DaclOf(kFile), kProtected);
  EXPECT_EQ(testing::OwnerOf(kFile), "BA");
  // The repair switches these privileges on for the process, so they must be off again when the
  // call returns, or later code would run with them.
  for (const char* p : {"SeBackupPrivilege", "SeTakeOwnershipPrivilege"}) {
    EXPECT_FALSE(win::sim::GetPrivilegeState(p).enabled) << p << " left enabled";
  }
}

TEST_F(SecureAdminSystemPathTest, TakesOwnershipFromAnotherAccount) {
  // The stranger could rewrite the list again for as long as it owns the file.
  ASSERT_EQ(win::sim::ForceSecurity(kFile, std::string("O:") + kStranger +
                                               "G:SYD:(A;;FA;;;BA)(A;;FA;;;" + kStranger + ")"),
            0u);
  // Administrators already have full access here, so nothing forces a repair; ownership must be
  // taken on the ordinary way through as well.
  ASSERT_FALSE(SecureAdminSystemPath(kFile));
  EXPECT_EQ(testing::OwnerOf(kFile), "BA");
  EXPECT_EQ(testing::DaclOf(kFile), kProtected);
}

// A locked-out file leads into the repair, and the other cases stay on the ordinary way. Texts
// nest from the outside in: the stage, then the step within it, then the system's message.
TEST_F(SecureAdminSystemPathTest, ReportsEachStepThatFails) {
  struct Case {
    const char* name;
    bool locked_out;
    const char* privilege_not_held;  // or null
    win::sim::Fault fault;           // function empty: none
    const char* want;
  };
  const Case cases[] = {
      {"no backup privilege",
       true,
       "SeBackupPrivilege",
       {},
       "open private path metadata: Access is denied."},
      {"no take-ownership privilege",
       true,
       "SeTakeOwnershipPrivilege",
       {},
       "repair inaccessible private path owner: set owner to Administrators: Access is denied."},
      {"token cannot be opened",
       true,
       nullptr,
       {.function = "OpenProcessToken", .error = win::ERROR_ACCESS_DENIED},
       "open private path metadata: open process token: Access is denied."},
      {"metadata read",
       false,
       nullptr,
       {.function = "GetFileInformationByHandle", .error = win::ERROR_INVALID_HANDLE},
       "read private path metadata: The handle is invalid."},
      {"SDDL",
       false,
       nullptr,
       {.function = "ConvertStringSecurityDescriptorToSecurityDescriptorW",
        .error = win::ERROR_INVALID_PARAMETER},
       "parse private path SDDL: The parameter is incorrect."},
      {"protect",
       false,
       nullptr,
       {.function = "SetNamedSecurityInfoW", .error = win::ERROR_INVALID_PARAMETER},
       "set protected DACL: The parameter is incorrect."},
      {"Administrators SID",
       false,
       nullptr,
       {.function = "CreateWellKnownSid", .error = win::ERROR_INVALID_PARAMETER},
       "create Administrators SID: The parameter is incorrect."},
      {"privilege lookup",
       true,
       nullptr,
       {.function = "LookupPrivilegeValueW",
        .argument = "SeTakeOwnershipPrivilege",
        .error = win::ERROR_NO_SUCH_PRIVILEGE},
       "repair inaccessible private path owner: lookup SeTakeOwnershipPrivilege: A specified "
       "privilege does not exist."},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so that a fault, a missing privilege or a locked file does not
    // carry over into the next one. The folder and file have to be made again on it.
    testing::ScopedSimMachine machine;
    MakeFolderAndFile();
    if (c.locked_out) LockOutAdministrators(kFile);
    if (c.privilege_not_held) win::sim::SetPrivilegeHeld(c.privilege_not_held, false);
    // Injected last, after the file exists and is locked, so that the setup calls cannot run into
    // the fault.
    if (!c.fault.function.empty()) win::sim::InjectFault(c.fault);
    EXPECT_EQ(SecureAdminSystemPath(kFile).text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vx::winprivate
