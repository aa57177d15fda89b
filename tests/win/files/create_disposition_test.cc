// What each creation disposition of CreateFileW does to present and absent
// files, and how folders and links open.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Opens files, folders and links of a simulated machine through CreateFileW and checks both the
// error and what is left on disk afterwards. A table pairs the creation dispositions with a
// present or an absent file, putting the file into the wanted state before each row. The other
// tests look at the handle that comes back: which access it carries, what a folder handle can do,
// and whether it stands for a link or for its target.
constexpr const char* kFile = "C:\\ProgramData\\data.txt";

class CreateDispositionTest : public vx::testing::SimMachineTest {};

TEST_F(CreateDispositionTest, EachDispositionOnPresentAndAbsentFiles) {
  struct Case {
    const char* name;
    DWORD disposition;
    DWORD access;
    bool present;
    // 0 for success, also where CREATE_ALWAYS or OPEN_ALWAYS meets a present file.
    DWORD error;
    // An empty string means the file exists with no bytes, which is not the same as null.
    const char* content_after;  // null: no file afterwards
  };
  // The failing rows on a present file expect "old" afterwards: a refused call must not have
  // truncated first. Truncating needs GENERIC_WRITE, so asking for read alone is a bad parameter
  // and not an access error. 6 is one past TRUNCATE_EXISTING, the highest disposition.
  const Case cases[] = {
      {"new, absent", CREATE_NEW, GENERIC_WRITE, false, 0, ""},
      {"new, present", CREATE_NEW, GENERIC_WRITE, true, ERROR_FILE_EXISTS, "old"},
      {"always, absent", CREATE_ALWAYS, GENERIC_WRITE, false, 0, ""},
      {"always, present", CREATE_ALWAYS, GENERIC_WRITE, true, 0, ""},
      {"existing, absent", OPEN_EXISTING, GENERIC_READ, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"existing, present", OPEN_EXISTING, GENERIC_READ, true, 0, "old"},
      {"open always, absent", OPEN_ALWAYS, GENERIC_READ, false, 0, ""},
      {"open always, present", OPEN_ALWAYS, GENERIC_WRITE, true, 0, "old"},
      {"truncate, absent", TRUNCATE_EXISTING, GENERIC_WRITE, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"truncate, present", TRUNCATE_EXISTING, GENERIC_WRITE, true, 0, ""},
      {"truncate without write", TRUNCATE_EXISTING, GENERIC_READ, true, ERROR_INVALID_PARAMETER,
       "old"},
      {"bad disposition", 6, GENERIC_READ, true, ERROR_INVALID_PARAMETER, "old"},
  };
  // The rows share one machine, so the file of the row before is deleted first. That result is
  // ignored because the file may not exist.
  for (const Case& c : cases) {
    (void)DeleteFileW(kFile);
    if (c.present) {
      ASSERT_EQ(testing::WriteText(kFile, "old"), 0u) << c.name;
    }
    auto h = CreateFileW(kFile, c.access, 0, c.disposition, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(h.error, c.error) << c.name;
    // The handle shares nothing, so it has to be closed before ReadText opens the file again
    // below.
    if (h.ok()) {
      EXPECT_EQ(CloseHandle(h.value), 0u) << c.name;
    }
    if (c.content_after == nullptr) {
      EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_FILE_NOT_FOUND) << c.name;
    } else {
      EXPECT_EQ(testing::ReadText(kFile), c.content_after) << c.name;
    }
  }
}

// CREATE_ALWAYS empties the file even though the caller asks for read access only. The handle must
// not gain write access from that: the write is refused, and the read succeeds with 0 bytes
// because "old" is gone.
TEST_F(CreateDispositionTest, TruncatingGrantsOnlyTheAccessAskedFor) {
  ASSERT_EQ(testing::WriteText(kFile, "old"), 0u);
  auto h = CreateFileW(kFile, GENERIC_READ, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(h.ok()) << h.error;
  UniqueHandle file(h.value);
  EXPECT_EQ(WriteFile(file.get(), "x").error, ERROR_ACCESS_DENIED);
  char buf[4];
  auto n = ReadFile(file.get(), buf);
  EXPECT_TRUE(n.ok());
  EXPECT_EQ(n.value, 0u);
}

TEST_F(CreateDispositionTest, FoldersOpenOnlyWithBackupSemantics) {
  auto plain = CreateFileW("C:\\ProgramData", 0, 0, OPEN_EXISTING, 0);
  EXPECT_EQ(plain.error, ERROR_ACCESS_DENIED);
  auto backup = CreateFileW("C:\\ProgramData", 0, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(backup.ok());
  UniqueHandle h(backup.value);
  auto info = GetFileInformationByHandle(h.get());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  char buf[4];
  // A folder handle is good for queries such as the attributes above, but it has no byte stream to
  // read.
  EXPECT_EQ(ReadFile(h.get(), buf).error, ERROR_INVALID_FUNCTION);
  // Backup semantics let a folder be opened, not replaced, so CREATE_ALWAYS is still refused.
  auto truncate =
      CreateFileW("C:\\ProgramData", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(truncate.error, ERROR_ACCESS_DENIED);
}

TEST_F(CreateDispositionTest, ReparsePointFlagOpensTheLinkItself) {
  ASSERT_EQ(testing::WriteText(kFile, "target"), 0u);
  ASSERT_EQ(sim::MakeSymbolicLink("C:\\ProgramData\\link", kFile), 0u);
  ASSERT_EQ(sim::MakeJunction("C:\\ProgramData\\junction", "C:\\Users"), 0u);

  // Attribute queries by path describe the link itself when it is the last part of the path, so
  // the target's archive bit does not show up.
  auto attrs = GetFileAttributesW("C:\\ProgramData\\link");
  EXPECT_EQ(attrs.value, FILE_ATTRIBUTE_REPARSE_POINT);
  attrs = GetFileAttributesW("C:\\ProgramData\\junction");
  EXPECT_EQ(attrs.value, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);

  // Without the flag the link leads to its target.
  EXPECT_EQ(testing::ReadText("C:\\ProgramData\\link"), "target");
  // A junction in the middle of a path is followed: this reaches C:\Users\vx, a plain folder
  // without the reparse bit.
  EXPECT_EQ(GetFileAttributesW("C:\\ProgramData\\junction\\vx").value, FILE_ATTRIBUTE_DIRECTORY);

  auto link = CreateFileW("C:\\ProgramData\\link", 0, 0, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_TRUE(link.ok());
  UniqueHandle h(link.value);
  auto info = GetFileInformationByHandle(h.get());
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info.value.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);

  // On a file that is no link the flag has no effect, and the ordinary attributes come back.
  auto target = CreateFileW(kFile, 0, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_TRUE(target.ok());
  UniqueHandle t(target.value);
  EXPECT_EQ(GetFileInformationByHandle(t.get()).value.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
}

}  // namespace
}  // namespace vx::win
