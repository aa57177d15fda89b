// Opens and descriptor changes are checked against the process token the
// way Windows checks them.
#include <gtest/gtest.h>

#include "support/sim_files.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/files/files_testing.h"
#include "win/token.h"

namespace vx::win {
namespace {

// Plants a chosen security descriptor on a file of a simulated machine and compares the error of
// the next open, list change or owner change with the one expected. A table drives the opens, with
// a machine, a file and a descriptor made anew for each row. The fixture tests start from a file
// that belongs to a foreign account and switch token privileges on and off between calls, so the
// order of their steps matters. The last test goes through a standard user's rights on folders.
// Descriptors are written in SDDL, with "$X" holding the place of the foreign SID.
constexpr const char* kFile = "C:\\ProgramData\\guarded.txt";
// Differs from kUser just in the last number, 2001 against 1001, so it names another account of
// the same domain.
constexpr const char* kStranger = "S-1-5-21-1004336348-1177238915-682003330-2001";
constexpr const char* kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Replaces "$X" until none is left, which ends because the SID itself contains no "$X". In
// "O:$XG:SYD:P(A;;FA;;;$X)" the G after the first "$X" starts the group part: the stranger is
// owner, SYSTEM is the group, and the one entry gives the stranger full access.
std::string WithStranger(std::string sddl) {
  for (std::size_t at; (at = sddl.find("$X")) != std::string::npos;) sddl.replace(at, 2, kStranger);
  return sddl;
}

// Enables (or disables) one privilege of this process's token.
void Enable(const char* privilege, bool on = true) {
  // A failing ASSERT in here ends this helper alone; the calling test records the failure and runs
  // on.
  auto token = OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES);
  ASSERT_TRUE(token.ok());
  UniqueHandle h(token.value);
  auto luid = LookupPrivilegeValueW("", privilege);
  ASSERT_TRUE(luid.ok());
  // Attributes of 0 disables the privilege but leaves it in the token, so it can be enabled again
  // later.
  TOKEN_PRIVILEGES state{{{.Luid = luid.value, .Attributes = on ? SE_PRIVILEGE_ENABLED : 0}}};
  auto r = AdjustTokenPrivileges(h.get(), false, &state, nullptr);
  ASSERT_TRUE(r.ok);
  // AdjustTokenPrivileges succeeds even when the token does not hold the privilege and tells so
  // just through the last error, hence the second check.
  ASSERT_EQ(r.last_error, 0u) << privilege;
}

// The open shares nothing, so a handle left open here could make a later open fail with a sharing
// violation instead of the access result under test. It is therefore closed at once; a successful
// open gives 0.
DWORD OpenError(std::string_view path, DWORD access, DWORD flags = 0) {
  auto h = CreateFileW(path, access, 0, OPEN_EXISTING, flags);
  if (h.ok()) CloseHandle(h.value);
  return h.error;
}

// A string without a D: part gives an empty list, which grants nothing, and not a NULL list, which
// grants everything.
Acl DaclFrom(std::string_view sddl) {
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl).value.dacl.value_or(Acl{});
}

// The protected flag keeps entries of the parent folder out, so the list read back holds just the
// entries given here.
DWORD SetDacl(std::string_view path, std::string_view sddl) {
  Acl acl = DaclFrom(sddl);
  return SetNamedSecurityInfoW(path, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, &acl, nullptr);
}

// The flags name the owner alone, so the null group and lists leave those parts of the descriptor
// as they are.
DWORD SetOwner(std::string_view path, const std::string& sid) {
  Sid owner{sid};
  return SetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                               nullptr, nullptr);
}

TEST(AccessCheckTest, OpensFollowTheListInOrder) {
  constexpr DWORD kRead = GENERIC_READ, kWrite = GENERIC_WRITE,
                  kBackup = FILE_FLAG_BACKUP_SEMANTICS;
  struct Case {
    const char* name;
    // May contain "$X"; it is expanded just before use.
    const char* sddl;
    DWORD access;
    DWORD error;
    DWORD flags = 0;
    const char* enabled = nullptr;  // a privilege enabled first
    // False gives a token in which Administrators counts for deny entries but not for allow
    // entries.
    bool elevated = true;
  };
  // Entries are walked in order until the whole request is granted or a still missing right is
  // denied. In "deny meets missing right" the first entry grants read, write is still open when
  // the deny comes, and the later allow is not reached. In "allow first wins" full access has
  // settled the request before the deny. Asking for 0 still needs 0x80, the right to read
  // attributes, so the empty list refuses it and the "attributes only" entry is enough.
  const Case cases[] = {
      {"allowed read", "O:SYG:SYD:(A;;FR;;;BA)", kRead, 0},
      {"write not allowed", "O:SYG:SYD:(A;;FR;;;BA)", kWrite, ERROR_ACCESS_DENIED},
      {"deny first wins", "O:SYG:SYD:(D;;FW;;;BA)(A;;FA;;;BA)", kWrite, ERROR_ACCESS_DENIED},
      {"allow first wins", "O:SYG:SYD:(A;;FA;;;BA)(D;;FW;;;BA)", kWrite, 0},
      {"deny meets missing right", "O:SYG:SYD:(A;;FR;;;BA)(D;;FW;;;BA)(A;;FW;;;BA)", kRead | kWrite,
       ERROR_ACCESS_DENIED},
      {"allows add up", "O:SYG:SYD:(A;;FR;;;WD)(A;;FW;;;BU)", kRead | kWrite, 0},
      {"generic entry", "O:SYG:SYD:(A;;GA;;;BA)", kRead | kWrite | DELETE, 0},
      {"inherit-only entry", "O:SYG:SYD:(A;IO;FA;;;BA)", kRead, ERROR_ACCESS_DENIED},
      {"empty list", "O:SYG:SYD:", kRead, ERROR_ACCESS_DENIED},
      {"empty list, no access asked", "O:SYG:SYD:", 0, ERROR_ACCESS_DENIED},
      {"attributes only", "O:SYG:SYD:(A;;0x80;;;WD)", 0, 0},
      {"attributes only, read asked", "O:SYG:SYD:(A;;0x80;;;WD)", kRead, ERROR_ACCESS_DENIED},
      {"NULL list", "O:SYG:SYD:NO_ACCESS_CONTROL", kWrite, 0},
      {"owner reads its list", "O:BAG:SYD:", READ_CONTROL | WRITE_DAC, 0},
      {"owner gets nothing more", "O:BAG:SYD:", kRead, ERROR_ACCESS_DENIED},
      {"owner rights replace the owner's", "O:BAG:SYD:(A;;FR;;;OW)", WRITE_DAC,
       ERROR_ACCESS_DENIED},
      {"owner rights grant", "O:BAG:SYD:(A;;FR;;;OW)", READ_CONTROL, 0},
      {"stranger only", "O:$XG:SYD:P(A;;FA;;;$X)", kRead, ERROR_ACCESS_DENIED},
      {"backup flag, privilege disabled", "O:$XG:SYD:P(A;;FA;;;$X)", kRead, ERROR_ACCESS_DENIED,
       kBackup},
      {"backup privilege without the flag", "O:$XG:SYD:P(A;;FA;;;$X)", kRead, ERROR_ACCESS_DENIED,
       0, "SeBackupPrivilege"},
      {"backup reads", "O:$XG:SYD:P(A;;FA;;;$X)", kRead, 0, kBackup, "SeBackupPrivilege"},
      {"backup does not write", "O:$XG:SYD:P(A;;FA;;;$X)", kWrite, ERROR_ACCESS_DENIED, kBackup,
       "SeBackupPrivilege"},
      {"restore writes", "O:$XG:SYD:P(A;;FA;;;$X)", kWrite, 0, kBackup, "SeRestorePrivilege"},
      {"take ownership grants WRITE_OWNER", "O:$XG:SYD:P(A;;FA;;;$X)", WRITE_OWNER, 0, 0,
       "SeTakeOwnershipPrivilege"},
      {"standard user: Administrators deny-only", "O:SYG:SYD:(A;;FA;;;BA)", kRead,
       ERROR_ACCESS_DENIED, 0, nullptr, false},
      {"standard user: deny-only still denies", "O:SYG:SYD:(D;;FR;;;BA)(A;;FA;;;BU)", kRead,
       ERROR_ACCESS_DENIED, 0, nullptr, false},
      {"standard user: Users", "O:SYG:SYD:(A;;FA;;;BU)", kRead, 0, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    // Elevation is chosen when the machine is made, so each row needs its own.
    vx::testing::ScopedSimMachine machine({.elevated = c.elevated});
    ASSERT_EQ(testing::WriteText("C:\\Users\\vx\\f.txt", "x"), 0u) << c.name;
    // Comes after the write, because many of these descriptors would refuse the write itself.
    ASSERT_EQ(sim::ForceSecurity("C:\\Users\\vx\\f.txt", WithStranger(c.sddl)), 0u) << c.name;
    if (c.enabled) Enable(c.enabled);
    EXPECT_EQ(OpenError("C:\\Users\\vx\\f.txt", c.access, c.flags), c.error) << c.name;
  }
}

// Gives each test a file whose owner and single list entry are the stranger, so neither ownership
// nor the list lets the caller in. The descriptor has to be forced on: setting the stranger as
// owner through the API is refused without the restore privilege.
class ForeignFileTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
    ASSERT_EQ(sim::ForceSecurity(kFile, WithStranger("O:$XG:SYD:P(A;;FA;;;$X)")), 0u);
  }
};

TEST_F(ForeignFileTest, AdministratorsGetInOnlyThroughTheirPrivileges) {
  // The flag alone changes nothing while the privilege is disabled, and even an open that asks for
  // no access is refused.
  EXPECT_EQ(OpenError(kFile, 0, FILE_FLAG_BACKUP_SEMANTICS), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDacl(kFile, "D:(A;;FA;;;SY)(A;;FA;;;BA)"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION).error,
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetOwner(kFile, "S-1-5-32-544"), ERROR_ACCESS_DENIED);

  Enable("SeBackupPrivilege");
  // The same call as at the start of the test, so the privilege is the one thing that made the
  // difference.
  EXPECT_EQ(OpenError(kFile, 0, FILE_FLAG_BACKUP_SEMANTICS), 0u);
  // Reading is not changing.
  EXPECT_EQ(SetDacl(kFile, "D:(A;;FA;;;SY)(A;;FA;;;BA)"), ERROR_ACCESS_DENIED);
  // Switched off so that what follows rests on the next privilege alone.
  Enable("SeBackupPrivilege", false);

  Enable("SeTakeOwnershipPrivilege");
  // Ownership is taken for a SID of the token, never handed to another.
  EXPECT_EQ(SetOwner(kFile, kUser), 0u);
  // The error is about the SID and not about access: WRITE_OWNER is granted, but the stranger is
  // not a SID of this token.
  EXPECT_EQ(SetOwner(kFile, kStranger), ERROR_INVALID_OWNER);
  EXPECT_EQ(SetOwner(kFile, "S-1-5-32-544"), 0u);
  // Switched off before the list is written, so that success there comes from ownership and not
  // from the privilege.
  Enable("SeTakeOwnershipPrivilege", false);
  EXPECT_EQ(vx::testing::OwnerOf(kFile), "BA");

  // As owners the Administrators may now write the list.
  EXPECT_EQ(SetDacl(kFile, "D:(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
  // The P was not in the string passed in; it comes from the protected flag in SetDacl.
  EXPECT_EQ(vx::testing::DaclOf(kFile), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(OpenError(kFile, GENERIC_READ | GENERIC_WRITE), 0u);
}

// SYSTEM is no SID of the caller's token, so taking ownership could not set it; the restore
// privilege lifts that limit.
TEST_F(ForeignFileTest, RestorePrivilegeSetsAnyOwner) {
  Enable("SeRestorePrivilege");
  EXPECT_EQ(SetOwner(kFile, "S-1-5-18"), 0u);
  EXPECT_EQ(vx::testing::OwnerOf(kFile), "SY");
}

TEST(FolderRightsTest, StandardUserAddsAndDeletesOnlyWhereTheFolderLetsIt) {
  vx::testing::ScopedSimMachine machine({.elevated = false});
  EXPECT_EQ(testing::WriteText("C:\\Program Files\\x.txt", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateDirectoryW("C:\\Program Files\\Vendor"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(testing::WriteText("C:\\x.txt", "x"), ERROR_ACCESS_DENIED);

  // ProgramData lets users add, and makes them owners of what they add.
  ASSERT_EQ(CreateDirectoryW("C:\\ProgramData\\Mine"), 0u);
  // A standard user owns new objects by its own SID, not through the Administrators group.
  EXPECT_EQ(vx::testing::OwnerOf("C:\\ProgramData\\Mine"), kUser);
  ASSERT_EQ(testing::WriteText("C:\\ProgramData\\Mine\\x.txt", "x"), 0u);
  EXPECT_EQ(DeleteFileW("C:\\ProgramData\\Mine\\x.txt"), 0u);

  // Someone else's file there: no DELETE on it, no DELETE_CHILD on the folder.
  ASSERT_EQ(testing::WriteText("C:\\ProgramData\\theirs.txt", "x"), 0u);
  // The user has just created this file and would own it; the forced descriptor is what makes it
  // someone else's.
  ASSERT_EQ(sim::ForceSecurity("C:\\ProgramData\\theirs.txt", "O:BAG:SYD:P(A;;FA;;;BA)"), 0u);
  EXPECT_EQ(DeleteFileW("C:\\ProgramData\\theirs.txt"), ERROR_ACCESS_DENIED);
  // The target folder belongs to the user, so the refusal comes from the source: a move needs the
  // right to delete there.
  EXPECT_EQ(MoveFileExW("C:\\ProgramData\\theirs.txt", "C:\\ProgramData\\Mine\\t.txt", 0),
            ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vx::win
