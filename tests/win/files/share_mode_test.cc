// Share modes among one process's handles: an open, delete or rename that
// an open handle does not share fails with ERROR_SHARING_VIOLATION, as on
// Windows.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// The tests keep one handle open on a file or folder of a simulated machine, then open, delete,
// rename or remove the same thing and compare the error with what the two share modes allow. SetUp
// makes the folder and the file anew for each test. Open returns an owning handle, so a hold lasts
// as long as its variable does, while OpenError closes at once and gives back just the error. The
// holder therefore has to be opened first and still be in scope when the second call is made. The
// last test makes the same calls from child processes too.
constexpr const char* kDir = "C:\\ProgramData\\dir";
constexpr const char* kFile = "C:\\ProgramData\\dir\\file.txt";
constexpr const char* kOther = "C:\\ProgramData\\other.txt";
constexpr DWORD kR = FILE_SHARE_READ, kW = FILE_SHARE_WRITE, kD = FILE_SHARE_DELETE;
constexpr DWORD kAll = kR | kW | kD;

class ShareModeTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateDirectoryW(kDir), 0u);
    ASSERT_EQ(testing::WriteText(kFile, "content"), 0u);
  }
  // A failed open becomes INVALID_HANDLE_VALUE and its error is lost, so callers check valid()
  // before relying on the hold. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder,
  // and files go through the same helper.
  static UniqueHandle Open(std::string_view path, DWORD access, DWORD share,
                           DWORD disposition = OPEN_EXISTING) {
    auto h = CreateFileW(path, access, share, disposition, FILE_FLAG_BACKUP_SEMANTICS);
    return UniqueHandle(h.ok() ? h.value : INVALID_HANDLE_VALUE);
  }
  static DWORD OpenError(std::string_view path, DWORD access, DWORD share,
                         DWORD disposition = OPEN_EXISTING) {
    auto h = CreateFileW(path, access, share, disposition, FILE_FLAG_BACKUP_SEMANTICS);
    // A probe that succeeded must not stay open, or it would itself hold the file against the next
    // check.
    if (h.ok()) CloseHandle(h.value);
    return h.error;
  }
};

// The fit is checked both ways: the new access against the held share, and the held access against
// the new share. With GENERIC_WRITE held under kAll, a GENERIC_READ open sharing only kR passes
// the first check and fails the second, because kR does not allow the writer already there.
TEST_F(ShareModeTest, ASecondOpenMustFitBothShareModes) {
  struct Case {
    const char* name;
    DWORD held_access, held_share;
    DWORD access, share;
    DWORD error;
  };
  const Case cases[] = {
      {"readers sharing reading", GENERIC_READ, kR, GENERIC_READ, kR, 0},
      {"reading not shared", GENERIC_READ, 0, GENERIC_READ, kAll, ERROR_SHARING_VIOLATION},
      {"writing not shared", GENERIC_READ, kR, GENERIC_WRITE, kAll, ERROR_SHARING_VIOLATION},
      {"writing shared", GENERIC_READ, kR | kW, GENERIC_WRITE, kR | kW, 0},
      {"appending is writing", GENERIC_READ, kR, FILE_APPEND_DATA, kAll, ERROR_SHARING_VIOLATION},
      {"the new open must share what the held one does", GENERIC_WRITE, kAll, GENERIC_READ, kR,
       ERROR_SHARING_VIOLATION},
      {"delete access not shared", GENERIC_READ, kR | kW, DELETE, kAll, ERROR_SHARING_VIOLATION},
      {"delete access shared", GENERIC_READ, kAll, DELETE, kAll, 0},
      {"attributes and descriptor are never refused", GENERIC_READ | GENERIC_WRITE, 0,
       FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC, 0, 0},
      {"an attributes-only handle blocks nothing", FILE_READ_ATTRIBUTES, 0,
       GENERIC_READ | GENERIC_WRITE | DELETE, 0, 0},
  };
  for (const Case& c : cases) {
    // The handle lives for one turn of the loop, so no case is refused because of the one before
    // it.
    UniqueHandle held = Open(kFile, c.held_access, c.held_share);
    ASSERT_TRUE(held.valid()) << c.name;
    EXPECT_EQ(OpenError(kFile, c.access, c.share), c.error) << c.name;
  }
  // Once the handle is closed nothing is in the way.
  EXPECT_EQ(OpenError(kFile, GENERIC_READ | GENERIC_WRITE | DELETE, 0), 0u);
}

TEST_F(ShareModeTest, ARefusedTruncationLeavesTheContent) {
  // Sharing reading alone lets the reader coexist with other readers, but not with anything that
  // writes.
  UniqueHandle reader = Open(kFile, GENERIC_READ, kR);
  EXPECT_EQ(OpenError(kFile, GENERIC_WRITE, kAll, CREATE_ALWAYS), ERROR_SHARING_VIOLATION);
  // Truncating writes, whatever access the open asks for.
  EXPECT_EQ(OpenError(kFile, GENERIC_READ, kAll, CREATE_ALWAYS), ERROR_SHARING_VIOLATION);
  // The reader is closed before the content is read back, so that the last check depends on the
  // content alone and not on sharing.
  reader.reset();
  EXPECT_EQ(testing::ReadText(kFile), "content");
}

TEST_F(ShareModeTest, HardLinksAreOneFile) {
  ASSERT_EQ(sim::MakeHardLink(kFile, kOther), 0u);
  // The handle is opened by one name and the calls below use the other, so a refusal shows that
  // share modes belong to the file and not to the path.
  UniqueHandle held = Open(kFile, GENERIC_READ, kR);
  EXPECT_EQ(OpenError(kOther, GENERIC_WRITE, kAll), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(DeleteFileW(kOther), ERROR_SHARING_VIOLATION);
}

TEST_F(ShareModeTest, DeletingRenamingOrRemovingNeedsShareDelete) {
  constexpr const char* kMoved = "C:\\ProgramData\\moved.txt";
  struct Case {
    const char* name;
    const char* held;  // what the handle is open on
    // A plain function pointer is enough, since the lambdas capture nothing: the paths they use
    // are constants.
    DWORD (*call)();
  };
  const Case cases[] = {
      {"delete", kFile, [] { return DeleteFileW(kFile); }},
      {"rename", kFile, [] { return MoveFileExW(kFile, kMoved, 0); }},
      {"replace it", kFile, [] { return MoveFileExW(kOther, kFile, MOVEFILE_REPLACE_EXISTING); }},
      {"remove the folder", kDir, [] { return RemoveDirectoryW(kDir); }},
  };
  for (const Case& c : cases) {
    // Each call runs once without kD, where it has to be refused, and once with it, where it has
    // to succeed.
    for (DWORD share : {kR | kW, kAll}) {
      // A call that succeeded has moved or deleted something, so each round builds its files
      // again. Results are ignored because some paths do not exist at this point. Files go before
      // the folder, as RemoveDirectoryW takes only an empty one.
      for (const char* path : {kFile, kOther, kMoved}) (void)DeleteFileW(path);
      (void)RemoveDirectoryW(kDir);
      ASSERT_EQ(CreateDirectoryW(kDir), 0u);
      // This file is the source of the replace case, which uses it up when it succeeds.
      ASSERT_EQ(testing::WriteText(kOther, "other"), 0u);
      // The folder stays empty, so that only sharing can refuse its removal.
      if (std::string_view(c.held) != kDir) {
        ASSERT_EQ(testing::WriteText(kFile, "content"), 0u);
      }

      UniqueHandle held = Open(c.held, GENERIC_READ, share);
      ASSERT_TRUE(held.valid()) << c.name;
      DWORD want = (share & kD) ? 0 : ERROR_SHARING_VIOLATION;
      EXPECT_EQ(c.call(), want) << c.name << ", share " << share;
    }
  }
}

// The child's exit code carries the Win32 error back, so the parent can compare it with
// ERROR_SHARING_VIOLATION.
VX_TEST_CHILD(move_folder) { return static_cast<int>(MoveFileExW(args.at(0), args.at(1), 0)); }
VX_TEST_CHILD(remove_folder) { return static_cast<int>(RemoveDirectoryW(args.at(0))); }

// A folder's handle holds it whatever its access, against every process;
// what the folder holds stays free to come and go.
TEST_F(ShareModeTest, AFolderHeldWithoutShareDeleteStaysWhereItIs) {
  constexpr const char* kMoved = "C:\\ProgramData\\moved";
  constexpr const char* kRenamed = "C:\\ProgramData\\dir\\renamed.txt";
  // The first access would block nothing on a file, as the attributes-only case above shows. On a
  // folder it has to hold just as firmly as GENERIC_READ.
  for (DWORD access : {DWORD{READ_CONTROL | FILE_READ_ATTRIBUTES}, DWORD{GENERIC_READ}}) {
    UniqueHandle held = Open(kDir, access, kR | kW);
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(MoveFileExW(kDir, kMoved, 0), ERROR_SHARING_VIOLATION) << access;
    EXPECT_EQ(RemoveDirectoryW(kDir), ERROR_SHARING_VIOLATION) << access;
    EXPECT_EQ(vx::testing::RunChild("move_folder", {kDir, kMoved}),
              static_cast<int>(ERROR_SHARING_VIOLATION))
        << access;
    EXPECT_EQ(vx::testing::RunChild("remove_folder", {kDir}),
              static_cast<int>(ERROR_SHARING_VIOLATION))
        << access;
    // The file is renamed and then renamed back, so the second access finds the folder as the
    // first one did.
    EXPECT_EQ(MoveFileExW(kFile, kRenamed, 0), 0u);
    EXPECT_EQ(MoveFileExW(kRenamed, kFile, 0), 0u);
  }
  // The handles of the loop are closed by now, so this one alone decides, and it shares deletion.
  // The folder still has its file in it, which does not stop a rename.
  UniqueHandle sharing = Open(kDir, READ_CONTROL | FILE_READ_ATTRIBUTES, kAll);
  EXPECT_EQ(MoveFileExW(kDir, kMoved, 0), 0u);
}

}  // namespace
}  // namespace vx::win
