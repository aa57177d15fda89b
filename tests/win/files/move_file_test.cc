// MoveFileExW replaces only when asked, and fails the Windows way.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sim_machine.h"
#include "win/file_helpers.h"

namespace vx::win {
namespace {

// Checks moves and renames on a simulated machine, with a source holding "new" and a target
// holding "old" written before each test. The differing contents show which file ended up under
// which name, so a refused move can be told from one that went through.
constexpr const char* kFrom = "C:\\ProgramData\\from.txt";
constexpr const char* kTo = "C:\\ProgramData\\to.txt";
constexpr DWORD kWriteThrough = MOVEFILE_WRITE_THROUGH;
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

class MoveFileTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::WriteText(kFrom, "new"), 0u);
    ASSERT_EQ(testing::WriteText(kTo, "old"), 0u);
  }
};

TEST_F(MoveFileTest, WithoutReplaceAnExistingTargetIsRefused) {
  EXPECT_EQ(MoveFileExW(kFrom, kTo, kWriteThrough), ERROR_ALREADY_EXISTS);
  // The clash is found whatever the case or slash direction of the target path.
  EXPECT_EQ(MoveFileExW(kFrom, "c:/PROGRAMDATA/TO.TXT", kWriteThrough), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testing::ReadText(kFrom), "new");
  EXPECT_EQ(testing::ReadText(kTo), "old");
}

TEST_F(MoveFileTest, WithReplaceTheTargetIsReplaced) {
  EXPECT_EQ(MoveFileExW(kFrom, kTo, kReplace), 0u);
  EXPECT_EQ(testing::ReadText(kTo), "new");
  EXPECT_EQ(GetFileAttributesW(kFrom).error, ERROR_FILE_NOT_FOUND);
}

TEST_F(MoveFileTest, MovesToAFreeNameAcrossFoldersAndChangesCase) {
  EXPECT_EQ(MoveFileExW(kFrom, "C:\\Users\\vx\\moved.txt", kWriteThrough), 0u);
  EXPECT_EQ(testing::ReadText("C:\\Users\\vx\\moved.txt"), "new");
  // This changes only the case. The target name already matches the source itself, yet the move
  // must succeed without the replace flag.
  EXPECT_EQ(MoveFileExW("C:\\Users\\vx\\moved.txt", "C:\\Users\\vx\\MOVED.txt", 0), 0u);
  // Simulated paths ignore case, so only the host's directory can show the new spelling. This
  // relies on a host file system that tells case apart.
  EXPECT_TRUE(std::filesystem::exists(sim::HostPath("C:\\Users\\vx") + "/MOVED.txt"));
  EXPECT_FALSE(std::filesystem::exists(sim::HostPath("C:\\Users\\vx") + "/moved.txt"));
}

TEST_F(MoveFileTest, FailuresNameWhatIsWrong) {
  ASSERT_EQ(CreateDirectoryW("C:\\ProgramData\\dir"), 0u);
  struct Case {
    const char* from;
    const char* to;
    DWORD flags;
    DWORD error;
  };
  // The replace flag does not let a file take a folder's place, nor a folder take a file's. The
  // last row has valid paths and fails on its flags alone.
  const Case cases[] = {
      {"C:\\ProgramData\\absent", kTo, kReplace, ERROR_FILE_NOT_FOUND},
      {"C:\\ProgramData\\absent\\x", kTo, kReplace, ERROR_PATH_NOT_FOUND},
      {kFrom, "C:\\ProgramData\\absent\\x", kReplace, ERROR_PATH_NOT_FOUND},
      {kFrom, "C:\\ProgramData\\dir", kReplace, ERROR_ACCESS_DENIED},
      {"C:\\ProgramData\\dir", kTo, kReplace, ERROR_ACCESS_DENIED},
      {kFrom, "relative.txt", kReplace, ERROR_INVALID_NAME},
      {kFrom, kTo, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveFileExW(c.from, c.to, c.flags), c.error) << c.from << " -> " << c.to;
  }
  // No row may move anything, as the rows share these two files.
  EXPECT_EQ(testing::ReadText(kFrom), "new");
  EXPECT_EQ(testing::ReadText(kTo), "old");
}

}  // namespace
}  // namespace vx::win
