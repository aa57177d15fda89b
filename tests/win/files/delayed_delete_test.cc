// Deletions listed for the next start of Windows: kept in the Session
// Manager's value until a restart carries them out in order, which also
// ends every process of the machine but the one restarting it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/sim/registry/registry_testing.h"
#include "win/sim/system/reboot_testing.h"
#include "win/wait.h"

namespace vx::win {
namespace {

// Lists deletions with MoveFileExW, reads the list back from the registry, then restarts the
// simulated machine and checks what is left. The list is flat, with two strings for each deletion,
// and it is worked through in the order it was written. Other tests check that a restart ends a
// started process and that bad or unelevated requests are refused.
constexpr const char* kSessionManager =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// An absent value and an empty one both give an empty vector.
std::vector<std::string> Listed() {
  auto value = sim::RegistryValueOf(kSessionManager, "PendingFileRenameOperations");
  return value ? value->strings : std::vector<std::string>{};
}

// False for any error, a refused access included, not just for an absent file.
bool Exists(std::string_view path) { return GetFileAttributesW(path).ok(); }

using DelayedDeleteTest = vx::testing::SimMachineTest;

TEST_F(DelayedDeleteTest, ARestartDeletesTheListedFilesThenTheFoldersLeftEmpty) {
  ASSERT_EQ(CreateDirectoryW("C:\\Gone"), 0u);
  ASSERT_EQ(CreateDirectoryW("C:\\Kept"), 0u);
  ASSERT_EQ(testing::WriteText("C:\\Gone\\a.exe", "a"), 0u);
  ASSERT_EQ(testing::WriteText("C:\\Kept\\b.exe", "b"), 0u);
  ASSERT_EQ(testing::WriteText("C:\\Kept\\other.txt", "stays"), 0u);
  // Files come before their folders, because a folder is deleted only if it is empty when its turn
  // comes.
  for (const char* path : {"C:\\Gone\\a.exe", "C:\\Gone", "C:\\Kept\\b.exe", "C:\\Kept"}) {
    ASSERT_EQ(MoveFileExW(path, "", MOVEFILE_DELAY_UNTIL_REBOOT), 0u) << path;
  }
  EXPECT_EQ(Listed(),
            (std::vector<std::string>{"\\??\\C:\\Gone\\a.exe", "", "\\??\\C:\\Gone", "",
                                      "\\??\\C:\\Kept\\b.exe", "", "\\??\\C:\\Kept", ""}));
  // Nothing happens before the restart.
  EXPECT_TRUE(Exists("C:\\Gone\\a.exe"));

  ASSERT_EQ(sim::RebootMachine(), "");
  // a.exe went first and left Gone empty. Kept still holds other.txt, so its own deletion fails
  // and the folder stays.
  EXPECT_FALSE(Exists("C:\\Gone"));
  EXPECT_FALSE(Exists("C:\\Kept\\b.exe"));
  EXPECT_EQ(testing::ReadText("C:\\Kept\\other.txt"), "stays");
  // The whole list is used up, including the entry for Kept that could not be carried out.
  EXPECT_TRUE(Listed().empty());
}

TEST_F(DelayedDeleteTest, ARestartEndsTheMachinesProcessesButTheCallersOwn) {
  // A real program is needed to start a process, so the bytes of the stub are copied from the host
  // into the simulated drive.
  ASSERT_EQ(testing::WriteText("C:\\stub.exe",
                               [] {
                                 std::ifstream in(VX_STUB_ENGINE, std::ios::binary);
                                 std::stringstream bytes;
                                 bytes << in.rdbuf();
                                 return bytes.str();
                               }()),
            0u);
  auto started = CreateProcessW("C:\\stub.exe", {}, 0, {});
  ASSERT_EQ(started.error, 0u);
  UniqueHandle process(started.value.hProcess);
  // The process handle is kept open, as it can still be waited on after the process has ended.
  CloseHandle(started.value.hThread);
  ASSERT_EQ(sim::RebootMachine(), "");
  // WAIT_OBJECT_0 means the process has ended; if it were still running after ten seconds the
  // result would be a timeout.
  EXPECT_EQ(WaitForSingleObject(process.get(), 10'000).value, WAIT_OBJECT_0);
}

TEST_F(DelayedDeleteTest, OnlyAnElevatedCallerListsAndOnlyWithTheFlagsThatGoWithIt) {
  // This and the relative path are tried while still elevated, so the errors come from the
  // arguments and not from the caller's rights.
  EXPECT_EQ(MoveFileExW("C:\\x", "", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MoveFileExW("relative", "", MOVEFILE_DELAY_UNTIL_REBOOT), ERROR_INVALID_NAME);
  vx::testing::ScopedSimMachine unelevated({.elevated = false});
  EXPECT_EQ(MoveFileExW("C:\\x", "", MOVEFILE_DELAY_UNTIL_REBOOT), ERROR_ACCESS_DENIED);
  // A refused request must not leave an entry behind.
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
}  // namespace vx::win
