// Making and removing folders and deleting files.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/sim/files/files_testing.h"

namespace vx::win {
namespace {

// Runs the folder and delete calls on a simulated machine and checks the exact error code each
// returns, with 0 meaning success. Every test starts from the same small tree, one folder holding
// one file, so the folder begins non-empty and the file begins present. Where calls are meant to
// fail or to touch only a link, the file is read back to show it was left alone.
constexpr const char* kDir = "C:\\ProgramData\\dir";
constexpr const char* kFile = "C:\\ProgramData\\dir\\file.txt";

class DirectoryTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateDirectoryW(kDir), 0u);
    ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
  }
};

TEST_F(DirectoryTest, EachCallFailsTheWindowsWay) {
  struct Case {
    const char* name;
    // The create, remove and delete calls share this signature, so one table can drive all three.
    DWORD (*call)(std::string_view);
    const char* path;
    DWORD error;
  };
  // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing folder above it gives
  // ERROR_PATH_NOT_FOUND.
  const Case cases[] = {
      {"mkdir existing folder", CreateDirectoryW, kDir, ERROR_ALREADY_EXISTS},
      {"mkdir over a file", CreateDirectoryW, kFile, ERROR_ALREADY_EXISTS},
      {"mkdir without parent", CreateDirectoryW, "C:\\ProgramData\\a\\b", ERROR_PATH_NOT_FOUND},
      {"rmdir not empty", RemoveDirectoryW, kDir, ERROR_DIR_NOT_EMPTY},
      {"rmdir a file", RemoveDirectoryW, kFile, ERROR_DIRECTORY},
      {"rmdir absent", RemoveDirectoryW, "C:\\ProgramData\\absent", ERROR_FILE_NOT_FOUND},
      {"rmdir a root", RemoveDirectoryW, "C:\\", ERROR_ACCESS_DENIED},
      {"delete a folder", DeleteFileW, kDir, ERROR_ACCESS_DENIED},
      {"delete absent", DeleteFileW, "C:\\ProgramData\\absent", ERROR_FILE_NOT_FOUND},
      {"delete under absent", DeleteFileW, "C:\\ProgramData\\absent\\x", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(c.path), c.error) << c.name;
  EXPECT_EQ(testing::ReadText(kFile), "x");
}

TEST_F(DirectoryTest, RemovesFilesThenTheFolder) {
  // Case and slash direction do not matter in a path. The file has to go first, as the folder
  // cannot be removed while it holds anything.
  EXPECT_EQ(DeleteFileW("c:/programdata/DIR/FILE.TXT"), 0u);
  EXPECT_EQ(RemoveDirectoryW(kDir), 0u);
  EXPECT_EQ(GetFileAttributesW(kDir).error, ERROR_FILE_NOT_FOUND);
}

TEST_F(DirectoryTest, RemovingALinkLeavesItsTarget) {
  ASSERT_EQ(sim::MakeJunction("C:\\ProgramData\\junction", kDir), 0u);
  ASSERT_EQ(sim::MakeSymbolicLink("C:\\ProgramData\\link.txt", kFile), 0u);
  // A junction counts as a folder and a file link as a file, so the wrong call is refused and both
  // links remain for the next two calls.
  EXPECT_EQ(DeleteFileW("C:\\ProgramData\\junction"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RemoveDirectoryW("C:\\ProgramData\\link.txt"), ERROR_DIRECTORY);
  EXPECT_EQ(RemoveDirectoryW("C:\\ProgramData\\junction"), 0u);
  EXPECT_EQ(DeleteFileW("C:\\ProgramData\\link.txt"), 0u);
  EXPECT_EQ(testing::ReadText(kFile), "x");
}

}  // namespace
}  // namespace vx::win
