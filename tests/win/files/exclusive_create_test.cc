// CREATE_NEW never opens a file that is already there, whoever made it.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"

namespace vx::win {
namespace {

constexpr const char* kPath = "C:\\ProgramData\\claim.lock";

// Exit code: the error CREATE_NEW gave for args[0] (0 when it created it).
VX_TEST_CHILD(create_new) {
  auto h = CreateFileW(args.at(0), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (h.ok()) CloseHandle(h.value);
  return static_cast<int>(h.error);
}

using ExclusiveCreateTest = vx::testing::SimMachineTest;

TEST_F(ExclusiveCreateTest, RefusesAnExistingFileAndKeepsItsContent) {
  ASSERT_EQ(testing::WriteText(kPath, "first", CREATE_NEW), 0u);
  EXPECT_EQ(testing::WriteText(kPath, "second", CREATE_NEW), ERROR_FILE_EXISTS);
  // Another spelling of the same name is the same file.
  EXPECT_EQ(testing::WriteText("c:/programdata/CLAIM.LOCK", "third", CREATE_NEW),
            ERROR_FILE_EXISTS);
  EXPECT_EQ(testing::ReadText(kPath), "first");
}

TEST_F(ExclusiveCreateTest, RefusesAFolder) {
  auto h = CreateFileW("C:\\ProgramData", GENERIC_READ, 0, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_EQ(h.error, ERROR_FILE_EXISTS);
  EXPECT_EQ(h.value, INVALID_HANDLE_VALUE);
}

TEST_F(ExclusiveCreateTest, AnotherProcessIsRefusedTooAndCanWin) {
  ASSERT_EQ(testing::WriteText(kPath, "parent", CREATE_NEW), 0u);
  EXPECT_EQ(vx::testing::RunChild("create_new", {kPath}), static_cast<int>(ERROR_FILE_EXISTS));

  const char* other = "C:\\ProgramData\\child.lock";
  EXPECT_EQ(vx::testing::RunChild("create_new", {other}), 0);
  EXPECT_EQ(testing::WriteText(other, "parent", CREATE_NEW), ERROR_FILE_EXISTS);
}

}  // namespace
}  // namespace vx::win
