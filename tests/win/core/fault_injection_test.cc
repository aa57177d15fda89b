// Declared faults reach the caller: how many calls, which argument, how
// long a wait, and a hold until released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/sim_machine.h"
#include "win/environment.h"
#include "win/file_helpers.h"
#include "win/token.h"

namespace vx::win {
namespace {

// The tests declare faults with sim::InjectFault, then make the Win32-style calls themselves and
// check which of them come back with the declared error. A fault is picked by function name and,
// if given, by argument, and each call it catches uses up one of its count. The fixture writes one
// file first, so a call on it that no fault catches succeeds, and a failure can be put down to the
// fault.
constexpr const char* kFile = "C:\\ProgramData\\faulty.txt";

class FaultInjectionTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { ASSERT_EQ(testing::WriteText(kFile, "x"), 0u); }
};

TEST_F(FaultInjectionTest, FailsTheNextCountCalls) {
  sim::InjectFault(
      {.function = "GetFileAttributesW", .error = ERROR_SHARING_VIOLATION, .count = 2});
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_SHARING_VIOLATION);
  // Other functions are not touched.
  EXPECT_TRUE(GetFileAttributesExW(kFile).ok());
  // The Ex call in between did not use up the count: this is the second of two failures, and the
  // third call below goes through.
  EXPECT_EQ(GetFileAttributesW(kFile).error, ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(GetFileAttributesW(kFile).ok());
}

TEST_F(FaultInjectionTest, CountMinusOneFailsUntilCleared) {
  sim::InjectFault({.function = "DeleteFileW", .error = ERROR_ACCESS_DENIED, .count = -1});
  // The failed deletes must leave the file in place, or the delete after ClearFaults would not
  // return 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DeleteFileW(kFile), ERROR_ACCESS_DENIED);
  sim::ClearFaults();
  EXPECT_EQ(DeleteFileW(kFile), 0u);
}

TEST_F(FaultInjectionTest, MatchesTheArgumentWithoutRegardToCase) {
  // With no count given, a fault is spent by its first match.
  sim::InjectFault({.function = "CreateFileW", .argument = kFile, .error = ERROR_ACCESS_DENIED});
  sim::InjectFault({.function = "LookupPrivilegeValueW",
                    .argument = "SeBackupPrivilege",
                    .error = ERROR_NO_SUCH_PRIVILEGE});
  // Another argument neither fails nor spends the fault.
  EXPECT_EQ(testing::WriteText("C:\\ProgramData\\other.txt", "x"), 0u);
  // ReadText gives a failure as text; 5 is ERROR_ACCESS_DENIED. Slashes and case both differ from
  // the declared path, yet it matches.
  EXPECT_EQ(testing::ReadText("c:/PROGRAMDATA/Faulty.TXT"), "<error 5>");
  EXPECT_EQ(testing::ReadText(kFile), "x");

  EXPECT_TRUE(LookupPrivilegeValueW("", "SeRestorePrivilege").ok());
  EXPECT_EQ(LookupPrivilegeValueW("", "SEBACKUPPRIVILEGE").error, ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(FaultInjectionTest, CallsOnAHandleMatchItsPath) {
  auto h = CreateFileW(kFile, GENERIC_READ, 0, OPEN_EXISTING, 0);
  ASSERT_TRUE(h.ok());
  UniqueHandle file(h.value);
  // Declared after the open. ReadFile gets only a handle, so the argument is compared with the
  // path that handle was opened on.
  sim::InjectFault({.function = "ReadFile", .argument = kFile, .error = ERROR_HANDLE_EOF});
  char buf[4];
  EXPECT_EQ(ReadFile(file.get(), buf).error, ERROR_HANDLE_EOF);
  // The failed read did not move the file position: the one byte "x" is still there to read.
  EXPECT_EQ(ReadFile(file.get(), buf).value, 1u);
}

TEST_F(FaultInjectionTest, WaitsTheDelayThenFailsOrGoesOn) {
  using Clock = std::chrono::steady_clock;
  // Two faults on one function are used in the order declared. Error 0 means the call waits, then
  // does its real work.
  sim::InjectFault({.function = "GetEnvironmentVariableW", .error = 0, .delay_ms = 50});
  sim::InjectFault({.function = "GetEnvironmentVariableW", .error = ERROR_TIMEOUT, .delay_ms = 50});
  auto start = Clock::now();
  EXPECT_TRUE(GetEnvironmentVariableW("ProgramData").ok());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
  start = Clock::now();
  EXPECT_EQ(GetEnvironmentVariableW("ProgramData").error, ERROR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(FaultInjectionTest, AHeldCallDoesNotHoldTheMachine) {
  sim::InjectFault({.function = "RemoveDirectoryW", .error = ERROR_TIMEOUT, .hold = true});
  std::atomic<bool> slow_done{false};
  DWORD slow_error = 0;
  std::jthread slow([&] {
    slow_error = RemoveDirectoryW("C:\\ProgramData\\none");
    slow_done = true;
  });
  // The thread must be held before going on, or the main thread's own RemoveDirectoryW could take
  // the fault. This is EXPECT because an early return would skip the release, and the jthread's
  // destructor would then join a thread still held.
  EXPECT_TRUE(sim::WaitForHeldCalls("RemoveDirectoryW", 1, std::chrono::seconds(30)));
  EXPECT_TRUE(GetFileAttributesW(kFile).ok());
  // The fault is spent: the next call is not held.
  EXPECT_EQ(RemoveDirectoryW("C:\\ProgramData\\none"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(slow_done);
  sim::ReleaseHeldCalls("RemoveDirectoryW");
  slow.join();
  // Reading the plain DWORD is sound only after the join.
  EXPECT_EQ(slow_error, ERROR_TIMEOUT);
}

}  // namespace
}  // namespace vx::win
