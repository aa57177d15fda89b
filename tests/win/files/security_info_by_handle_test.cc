// GetSecurityInfo reads the descriptor of the object a handle holds, as
// stored and wherever its name has gone, with the rights the handle got.
#include <gtest/gtest.h>
#include <stdio.h>

#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Checks that reading security through an open handle follows the object and not its path, returns
// entries unaltered, and depends on the access the handle was opened with. Each test forces a
// known descriptor or opens with a chosen mask, then compares the result field by field. The
// fixture supplies a folder with one file in it, and its helper opens either kind.
constexpr const char* kDir = "C:\\ProgramData\\held";
constexpr const char* kFile = "C:\\ProgramData\\held\\file.txt";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr SECURITY_INFORMATION kOwnerAndDacl =
    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

class SecurityInfoByHandleTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateDirectoryW(kDir), 0u);
    ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
  }
  static UniqueHandle Open(std::string_view path, DWORD access) {
    // Backup semantics are required to open a folder, and files open with them too, so one helper
    // serves both.
    auto h = CreateFileW(path, access, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_TRUE(h.ok()) << path << ": " << h.error;
    return UniqueHandle(h.ok() ? h.value : INVALID_HANDLE_VALUE);
  }
};

TEST_F(SecurityInfoByHandleTest, EntriesComeAsStoredWithTheControlFlags) {
  // The list mixes plain, inheritable and inherited entries, and the last mask is full access less
  // its lowest bit, so a reader that reordered, merged or rounded entries would be caught.
  ASSERT_EQ(sim::ForceSecurity(kDir, "O:SYG:SYD:PAI(A;;FA;;;BA)(A;OICI;FA;;;SY)(D;ID;0x1f01fe;;;BU)"), 0u);
  UniqueHandle h = Open(kDir, READ_CONTROL | FILE_READ_ATTRIBUTES);
  auto sd = GetSecurityInfo(h.get(), SE_FILE_OBJECT, kOwnerAndDacl);
  ASSERT_TRUE(sd.ok()) << sd.error;
  EXPECT_EQ(sd.value.owner, Sid{"S-1-5-18"});
  EXPECT_FALSE(sd.value.group.has_value());  // not asked for
  // The D: part sets the present bit, P the protected bit and AI the auto-inherited bit. Other
  // control bits are masked out of the comparison.
  EXPECT_EQ(sd.value.control & (SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED),
            SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED);
  ASSERT_TRUE(sd.value.dacl.has_value());
  // The first entry leaves type and flags at their defaults, which must therefore mean an allow
  // entry with no flags.
  const std::vector<Ace> want = {
      {.mask = FILE_ALL_ACCESS, .sid = Sid{"S-1-5-32-544"}},
      {.type = ACCESS_ALLOWED_ACE_TYPE,
       .flags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
       .mask = FILE_ALL_ACCESS,
       .sid = Sid{"S-1-5-18"}},
      {.type = ACCESS_DENIED_ACE_TYPE,
       .flags = INHERITED_ACE,
       .mask = 0x1F01FE,
       .sid = Sid{"S-1-5-32-545"}},
  };
  EXPECT_EQ(sd.value.dacl->aces, want);
}

TEST_F(SecurityInfoByHandleTest, ItReadsTheOpenObjectNotWhatItsNameNowNames) {
  // Its owner may read its list, and nothing else.
  ASSERT_EQ(sim::ForceSecurity(kFile, "O:BAD:P(A;;FA;;;SY)"), 0u);
  // The list names only SY, so this open succeeds through ownership, and it must come before the
  // swap below.
  UniqueHandle h = Open(kFile, READ_CONTROL);
  // Swapped on the host, as a process outside the machine's calls would.
  const std::string host = sim::HostPath(kFile);
  ASSERT_EQ(::rename(host.c_str(), (host + ".old").c_str()), 0);
  // With the old file renamed away, this creates a second file under the same name, and the next
  // line gives it a different owner and list.
  ASSERT_EQ(testing::WriteText(kFile, "other"), 0u);
  ASSERT_EQ(sim::ForceSecurity(kFile, "O:BUD:P(A;;FA;;;BU)"), 0u);

  auto sd = GetSecurityInfo(h.get(), SE_FILE_OBJECT, kOwnerAndDacl);
  ASSERT_TRUE(sd.ok()) << sd.error;
  // Administrators and a single SY entry belong to the first file. Seeing BU in either place would
  // mean the name had been looked up again.
  EXPECT_EQ(sd.value.owner, Sid{"S-1-5-32-544"});
  ASSERT_TRUE(sd.value.dacl.has_value());
  ASSERT_EQ(sd.value.dacl->aces.size(), 1u);
  EXPECT_EQ(sd.value.dacl->aces[0].sid, Sid{"S-1-5-18"});
}

TEST_F(SecurityInfoByHandleTest, AnObjectWithoutItsOwnListReadsAsItsFolderPassesOn) {
  // Only the folder's list is forced; the file has had none set since it was created. The test
  // ties the handle and path reads to each other, including their control bits, not to a fixed
  // list.
  ASSERT_EQ(sim::ForceSecurity(kDir, "O:SYD:P(A;OICI;FA;;;SY)"), 0u);
  UniqueHandle h = Open(kFile, READ_CONTROL);
  auto sd = GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION);
  auto named = GetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION);
  ASSERT_TRUE(sd.ok() && named.ok());
  EXPECT_EQ(sd.value.dacl, named.value.dacl);
  EXPECT_EQ(sd.value.control, named.value.control);
}

TEST_F(SecurityInfoByHandleTest, TheHandleMustHaveTheRightToRead) {
  // Reading attributes does not include READ_CONTROL, which reading the owner and access list
  // needs.
  UniqueHandle attributes = Open(kFile, FILE_READ_ATTRIBUTES);
  UniqueHandle reader = Open(kFile, READ_CONTROL);
  EXPECT_EQ(GetSecurityInfo(attributes.get(), SE_FILE_OBJECT, kOwnerAndDacl).error,
            ERROR_ACCESS_DENIED);
  // READ_CONTROL is not enough for the audit list.
  EXPECT_EQ(GetSecurityInfo(reader.get(), SE_FILE_OBJECT, SACL_SECURITY_INFORMATION).error,
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetSecurityInfo(reader.get(), 2, kOwnerAndDacl).error, ERROR_INVALID_PARAMETER);
  // The raw value is saved first, because after the reset the wrapper no longer holds the closed
  // handle.
  HANDLE closed = reader.get();
  reader.reset();
  EXPECT_EQ(GetSecurityInfo(closed, SE_FILE_OBJECT, kOwnerAndDacl).error, ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace vx::win
