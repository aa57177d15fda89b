// Deletion through an open handle: the name stays, refused to every call
// that would open it, until the last handle closes; then it goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/security.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Marks files and folders for deletion through an open handle and follows them until the handles
// are closed. The fixture writes one file for each test; the tests open it, mark it, and then
// check what calls by name, handles already open, another process and the host's disk see. A mark
// takes effect when the last handle goes, so the order in which handles are closed is the point of
// many of these steps. Further tests cover marks that are taken back or refused, hard links, a
// failing close and a process that ends.
constexpr const char* kFile = "C:\\ProgramData\\doomed.txt";
constexpr const char* kLink = "C:\\ProgramData\\doomed-link.txt";
constexpr const char* kDir = "C:\\ProgramData\\doomed-dir";
// Lets several handles to one file be open side by side. With less sharing, opens would fail with
// a sharing violation and hide the error under test.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Runs in a child process and hands the Windows error back as its exit code. The codes expected
// here, 2 and 5, are small enough for an exit status.
VX_TEST_CHILD(attributes_error) { return static_cast<int>(GetFileAttributesW(args.at(0)).error); }

class DeleteOnCloseTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(testing::WriteText(kFile, "content"), 0u); }

  // A failed open is recorded without ending the test, and the result then wraps
  // INVALID_HANDLE_VALUE. Backup semantics are passed so that folders open as well as files.
  static UniqueHandle Open(std::string_view path, DWORD access, DWORD share = kShareAll) {
    auto h = CreateFileW(path, access, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_TRUE(h.ok()) << path << ": " << h.error;
    return UniqueHandle(h.ok() ? h.value : INVALID_HANDLE_VALUE);
  }
  // Returns the Windows error. With del false it takes an earlier mark back; the handle needs
  // DELETE access.
  static DWORD Mark(const UniqueHandle& h, bool del = true) {
    return SetFileInformationByHandle(h.get(), FileDispositionInfo,
                                      FILE_DISPOSITION_INFO{.DeleteFile = del});
  }
  // Looks at the host's disk beneath the simulation, which tells a file that is really gone from
  // one that is merely refused. lstat does not follow a link, so a link counts as existing by
  // itself.
  static bool HostExists(std::string_view path) {
    struct stat st {};
    return ::lstat(sim::HostPath(path).c_str(), &st) == 0;
  }
};

TEST_F(DeleteOnCloseTest, TheNameIsRefusedUntilTheLastHandleClosesThenItGoes) {
  UniqueHandle marker = Open(kFile, DELETE);
  UniqueHandle reader = Open(kFile, GENERIC_READ);
  ASSERT_EQ(Mark(marker), 0u);

  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFileAttributesExW(kFile).error, ERROR_ACCESS_DENIED);
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    auto h = CreateFileW(kFile, GENERIC_READ | GENERIC_WRITE, kShareAll, disposition, 0);
    EXPECT_EQ(h.error, ERROR_ACCESS_DENIED) << disposition;
    // Should an open wrongly succeed, its handle must not stay open, or it would hold back the
    // deletion checked further down.
    if (h.ok()) CloseHandle(h.value);
  }
  EXPECT_EQ(DeleteFileW(kFile), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MoveFileExW(kFile, "C:\\ProgramData\\moved.txt", 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetNamedSecurityInfoW(kFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION).error,
            ERROR_ACCESS_DENIED);
  // Every process of the machine sees it going.
  EXPECT_EQ(vx::testing::RunChild("attributes_error", {kFile}),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // Handles already open go on working.
  char buf[16];
  auto n = ReadFile(reader.get(), buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value), "content");

  // Any handle may be the last: here the one that did not mark it.
  ASSERT_EQ(marker.Close(), 0u);
  // The mark belongs to the file and outlives the handle that set it; the reader still keeps the
  // name in place.
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_ACCESS_DENIED);
  ASSERT_EQ(reader.Close(), 0u);
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_FILE_NOT_FOUND);
  // Checked on the host too, since the error above would be the same if the file were only hidden.
  EXPECT_FALSE(HostExists(kFile));
  EXPECT_EQ(vx::testing::RunChild("attributes_error", {kFile}),
            static_cast<int>(ERROR_FILE_NOT_FOUND));
  // The name is free again.
  EXPECT_EQ(testing::WriteText(kFile, "new", CREATE_NEW), 0u);
}

TEST_F(DeleteOnCloseTest, ATakenBackMarkLeavesTheFile) {
  UniqueHandle h = Open(kFile, DELETE);
  ASSERT_EQ(Mark(h), 0u);
  ASSERT_EQ(Mark(h, false), 0u);
  EXPECT_TRUE(GetFileAttributesW(kFile).ok());
  ASSERT_EQ(h.Close(), 0u);
  EXPECT_EQ(testing::ReadText(kFile), "content");
}

TEST_F(DeleteOnCloseTest, WhatCannotBeMarked) {
  ASSERT_EQ(CreateDirectoryW(kDir), 0u);
  ASSERT_EQ(testing::WriteText("C:\\ProgramData\\doomed-dir\\inside.txt", "x"), 0u);
  // All three handles stay open together, so a mark that wrongly took hold would show once they
  // are closed.
  UniqueHandle no_delete = Open(kFile, GENERIC_READ | GENERIC_WRITE);
  UniqueHandle full_folder = Open(kDir, DELETE);
  UniqueHandle ok = Open(kFile, DELETE);
  // Read and write access do not include DELETE, which marking requires.
  EXPECT_EQ(Mark(no_delete), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Mark(full_folder), ERROR_DIR_NOT_EMPTY);
  // The information class has to match the structure passed with it; one past FileDispositionInfo
  // does not.
  EXPECT_EQ(SetFileInformationByHandle(ok.get(), FileDispositionInfo + 1,
                                       FILE_DISPOSITION_INFO{.DeleteFile = true}),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFileInformationByHandle(reinterpret_cast<HANDLE>(0x7ffc), FileDispositionInfo,
                                       FILE_DISPOSITION_INFO{.DeleteFile = true}),
            ERROR_INVALID_HANDLE);
  // Closing is what would carry out a mark, so the checks that file and folder survive come after
  // it.
  no_delete.reset();
  full_folder.reset();
  ok.reset();
  EXPECT_EQ(testing::ReadText(kFile), "content");
  EXPECT_TRUE(GetFileAttributesW(kDir).ok());
}

TEST_F(DeleteOnCloseTest, AnEmptyFolderGoesToo) {
  ASSERT_EQ(CreateDirectoryW(kDir), 0u);
  UniqueHandle h = Open(kDir, DELETE);
  ASSERT_EQ(Mark(h), 0u);
  // The pending name is refused as such; the error is not that the folder already exists.
  EXPECT_EQ(CreateDirectoryW(kDir), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RemoveDirectoryW(kDir), ERROR_ACCESS_DENIED);
  ASSERT_EQ(h.Close(), 0u);
  EXPECT_EQ(GetFileAttributesW(kDir).error, ERROR_FILE_NOT_FOUND);
}

// Both names lead to the same content, but the mark applies to the name the handle was opened by.
// The content therefore lives on under kLink, which can still be deleted as usual.
TEST_F(DeleteOnCloseTest, OnlyTheMarkedNameOfAHardLinkedFileGoes) {
  ASSERT_EQ(sim::MakeHardLink(kFile, kLink), 0u);
  UniqueHandle h = Open(kFile, DELETE);
  ASSERT_EQ(Mark(h), 0u);
  ASSERT_EQ(h.Close(), 0u);
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(testing::ReadText(kLink), "content");
  EXPECT_EQ(DeleteFileW(kLink), 0u);
}

TEST_F(DeleteOnCloseTest, AFailedCloseStillDeletes) {
  UniqueHandle h = Open(kFile, DELETE);
  ASSERT_EQ(Mark(h), 0u);
  // Set after the open and the mark, so that it is this Close that reports the error. The deletion
  // must be carried out all the same.
  sim::InjectFault({.function = "CloseHandle", .error = ERROR_INVALID_HANDLE});
  EXPECT_EQ(h.Close(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_FILE_NOT_FOUND);
}

// Windows closes the handles of a process that ends, and so carries out
// what they marked.
TEST_F(DeleteOnCloseTest, TheMarkOfAProcessThatEndedIsCarriedOut) {
  // A raw handle and not a UniqueHandle, so nothing in the test closes it; the reset below has to.
  auto h = CreateFileW(kFile, DELETE, kShareAll, OPEN_EXISTING, 0);
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(SetFileInformationByHandle(h.value, FileDispositionInfo,
                                       FILE_DISPOSITION_INFO{.DeleteFile = true}),
            0u);
  // Plays the end of the process: its open handles are dropped, and with them goes the last one on
  // the file.
  sim::ResetProcessState();
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(HostExists(kFile));
}

}  // namespace
}  // namespace vx::win
