// Reading, writing and inspecting open files, and what a handle allows.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Exercises file handles on a simulated machine: where writes land, which calls an access mask
// permits, what metadata a handle reports and when a handle value counts as valid. Most tests
// write a small file by path, open it through the fixture's helper and check either the returned
// error or the text read back. Handles are scoped tightly, because several tests depend on when
// one is closed.
constexpr const char* kFile = "C:\\ProgramData\\io.txt";
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

class FileIoTest : public vx::testing::SimMachineTest {
 protected:
  // Shares reading and writing, so that several may be open at once.
  UniqueHandle Open(DWORD access, DWORD disposition = OPEN_EXISTING) {
    auto h = CreateFileW(kFile, access, kShareReadWrite, disposition, FILE_ATTRIBUTE_NORMAL);
    // A non-fatal check is used because fatal GoogleTest assertions cannot appear in a function
    // that returns a value. After a failure the caller gets INVALID_HANDLE_VALUE and carries on.
    EXPECT_TRUE(h.ok()) << h.error;
    return UniqueHandle(h.ok() ? h.value : INVALID_HANDLE_VALUE);
  }
};

TEST_F(FileIoTest, WritesReadBackAndAppendOnlyAccessAppends) {
  ASSERT_EQ(testing::WriteText(kFile, "hello"), 0u);
  {
    // Append access without general write access sends the data to the end: 5 bytes plus 6 give
    // "hello world". The scope closes the handle before the file is read back.
    UniqueHandle h = Open(FILE_APPEND_DATA);
    auto n = WriteFile(h.get(), " world");
    EXPECT_EQ(n.value, 6u);
    EXPECT_EQ(FlushFileBuffers(h.get()), 0u);
  }
  EXPECT_EQ(testing::ReadText(kFile), "hello world");
  {
    // Full write access starts at the beginning.
    UniqueHandle h = Open(GENERIC_WRITE);
    // Opening an existing file does not truncate it, so only the first 5 of its 11 bytes change.
    ASSERT_TRUE(WriteFile(h.get(), "HELLO").ok());
  }
  EXPECT_EQ(testing::ReadText(kFile), "HELLO world");
}

TEST_F(FileIoTest, AHandleDoesOnlyWhatItWasOpenedFor) {
  ASSERT_EQ(testing::WriteText(kFile, "data"), 0u);
  char buf[8];
  UniqueHandle reader = Open(GENERIC_READ);
  EXPECT_EQ(WriteFile(reader.get(), "x").error, ERROR_ACCESS_DENIED);
  // Flushing needs write access, just as writing does.
  EXPECT_EQ(FlushFileBuffers(reader.get()), ERROR_ACCESS_DENIED);
  UniqueHandle writer = Open(GENERIC_WRITE);
  EXPECT_EQ(ReadFile(writer.get(), buf).error, ERROR_ACCESS_DENIED);
  // An access mask of 0 still yields a usable handle, good for metadata but not for content.
  UniqueHandle attributes_only = Open(0);
  EXPECT_EQ(ReadFile(attributes_only.get(), buf).error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(GetFileInformationByHandle(attributes_only.get()).ok());
}

TEST_F(FileIoTest, InformationByHandleReportsSizeLinksIndexAndVolume) {
  ASSERT_EQ(testing::WriteText(kFile, "12345"), 0u);
  UniqueHandle h = Open(GENERIC_READ);
  auto first = GetFileInformationByHandle(h.get());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value.nFileSize, 5u);
  EXPECT_EQ(first.value.nNumberOfLinks, 1u);
  EXPECT_EQ(first.value.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  // Later than 2020-01-01 in FILETIME ticks.
  EXPECT_GT(first.value.ftLastWriteTime, 132223104000000000ULL);
  EXPECT_GT(first.value.ftCreationTime, 132223104000000000ULL);

  // The existing file comes first and the new name second.
  ASSERT_EQ(sim::MakeHardLink(kFile, "C:\\Users\\vx\\alias.txt"), 0u);
  auto other =
      CreateFileW("C:\\Users\\vx\\alias.txt", GENERIC_READ, kShareReadWrite, OPEN_EXISTING, 0);
  ASSERT_TRUE(other.ok());
  UniqueHandle alias(other.value);
  auto second = GetFileInformationByHandle(alias.get());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value.nNumberOfLinks, 2u);
  // Volume serial and file index together identify a file, so two names with equal pairs are the
  // same file.
  EXPECT_EQ(second.value.nFileIndex, first.value.nFileIndex);
  EXPECT_EQ(second.value.dwVolumeSerialNumber, first.value.dwVolumeSerialNumber);
  // The handle opened before the link was made sees the count go from 1 to 2, so the information
  // is read at call time, not captured at open.
  EXPECT_EQ(GetFileInformationByHandle(h.get()).value.nNumberOfLinks, 2u);
}

TEST_F(FileIoTest, ClosedAndForeignHandlesAreInvalid) {
  ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
  // A raw handle is kept here because its value must be used again after closing.
  HANDLE h = CreateFileW(kFile, GENERIC_READ, 0, OPEN_EXISTING, 0).value;
  ASSERT_EQ(CloseHandle(h), 0u);
  char buf[4];
  EXPECT_EQ(CloseHandle(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadFile(h, buf).error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetFileInformationByHandle(h).error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WriteFile(reinterpret_cast<HANDLE>(0x1234), "x").error, ERROR_INVALID_HANDLE);
}

TEST_F(FileIoTest, HandlesFromManyThreadsAreDistinctAndValid) {
  ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
  constexpr int kThreads = 4, kEach = 25;
  // The outer vector is sized up front and each thread appends only to its own inner one, so no
  // lock is needed.
  std::vector<std::vector<HANDLE>> got(kThreads);
  {
    // The threads join when this vector is destroyed, so all the lists are complete before they
    // are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          got[t].push_back(
              CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0).value);
        }
      });
    }
  }
  // No handle is closed until all 4 * 25 = 100 are open. Closing earlier could let a value be
  // reused, and the distinct count would then prove nothing.
  std::set<HANDLE> unique;
  for (const auto& list : got) {
    for (HANDLE h : list) {
      EXPECT_NE(h, nullptr);
      EXPECT_NE(h, INVALID_HANDLE_VALUE);
      unique.insert(h);
      EXPECT_EQ(CloseHandle(h), 0u);
    }
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vx::win
