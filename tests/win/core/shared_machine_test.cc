// A child process started with the machine's variable sees the same
// machine: its files and its faults, both ways.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"

namespace vx::win {
namespace {

// Each VX_TEST_CHILD body runs in a process of its own, started by RunChild, and reports back only
// through its exit code. The parent changes the machine, runs a child and compares that code, or
// lets the child make the change and looks for it itself.
constexpr const char* kFile = "C:\\ProgramData\\shared.txt";

VX_TEST_CHILD(expect_content) { return testing::ReadText(args.at(0)) == args.at(1) ? 0 : 1; }

VX_TEST_CHILD(write_content) {
  return static_cast<int>(testing::WriteText(args.at(0), args.at(1)));
}

// The Windows error becomes the exit code, so 0 means the call succeeded.
VX_TEST_CHILD(attributes_error) { return static_cast<int>(GetFileAttributesW(args.at(0)).error); }

// The fault has to outlast this process, which exits before any call meets it.
VX_TEST_CHILD(inject_mkdir_fault) {
  sim::InjectFault({.function = "CreateDirectoryW", .error = ERROR_INVALID_PARAMETER});
  return 0;
}

using SharedMachineTest = vx::testing::SimMachineTest;

TEST_F(SharedMachineTest, FilesMadeByOneProcessAreSeenByTheOther) {
  ASSERT_EQ(testing::WriteText(kFile, "from parent"), 0u);
  EXPECT_EQ(vx::testing::RunChild("expect_content", {kFile, "from parent"}), 0);
  EXPECT_EQ(vx::testing::RunChild("write_content", {kFile, "from child"}), 0);
  EXPECT_EQ(testing::ReadText(kFile), "from child");
}

TEST_F(SharedMachineTest, FaultsAreObeyedAndSpentAcrossProcesses) {
  ASSERT_EQ(testing::WriteText(kFile, "x"), 0u);
  sim::InjectFault(
      {.function = "GetFileAttributesW", .argument = kFile, .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(vx::testing::RunChild("attributes_error", {kFile}),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // The child spent it.
  EXPECT_EQ(vx::testing::RunChild("attributes_error", {kFile}), 0);
  EXPECT_TRUE(GetFileAttributesW(kFile).ok());

  EXPECT_EQ(vx::testing::RunChild("inject_mkdir_fault"), 0);
  // The parent meets the child's fault once; the retry then makes the folder, so the failed call
  // had not.
  EXPECT_EQ(CreateDirectoryW("C:\\ProgramData\\dir"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateDirectoryW("C:\\ProgramData\\dir"), 0u);
}

}  // namespace
}  // namespace vx::win
