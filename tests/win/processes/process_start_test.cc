// Starting children: the argument vector reaches the child whole, its
// standard output comes back through the pipe, its exit code is kept, and
// a suspended child runs nothing until it is resumed.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/pipes.h"
#include "win/process.h"
#include "win/processes/process_helpers.h"
#include "win/sim/core/testing.h"
#include "win/wait.h"

namespace vx::win {
namespace {

using testing::ReadToEnd;
using testing::StartTestChild;
using testing::WaitForExitCode;
using ProcessStartTest = vx::testing::SimMachineTest;

TEST_F(ProcessStartTest, ModuleFileNameIsThisProgram) {
  auto path = GetModuleFileNameW(nullptr);
  ASSERT_TRUE(path.ok()) << path.error;
  // The host's own link to the running program gives the expected path independently of the call
  // under test.
  EXPECT_EQ(path.value, std::filesystem::read_symlink("/proc/self/exe").string());
  // The address of a local variable is a non-null value that names no module.
  int other = 0;
  EXPECT_EQ(GetModuleFileNameW(&other).error, ERROR_INVALID_HANDLE);
}

TEST_F(ProcessStartTest, ArgumentsArriveWholeAndTheExitCodeIsKept) {
  // The first argument is the exit code and the other three come back one per line. Spaces, quotes
  // and bars would show any splitting or requoting on the way, and the empty argument shows up as
  // the empty last line.
  auto child = StartTestChild("print_args", {"7", "two words", "\"quoted\" & |piped|", ""},
                              CREATE_NO_WINDOW);
  ASSERT_EQ(child.error, 0u);
  EXPECT_EQ(ReadToEnd(child.output.get()), "two words\n\"quoted\" & |piped|\n\n");
  EXPECT_EQ(WaitForExitCode(child.process.get()), 7u);
  // Waiting again, or asking again, gives the same answer.
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 0).value, WAIT_OBJECT_0);
  EXPECT_EQ(GetExitCodeProcess(child.process.get()).value, 7u);
}

TEST_F(ProcessStartTest, OutputLargerThanThePipeFlowsWhileTheParentReads) {
  auto child = StartTestChild("print_bytes", {"300000"}, 0);
  ASSERT_EQ(child.error, 0u);
  // The read must come before the wait. The child stops once the pipe is full, so waiting first
  // would leave both processes waiting for each other.
  EXPECT_EQ(ReadToEnd(child.output.get()).size(), 300000u);
  EXPECT_EQ(WaitForExitCode(child.process.get()), 0u);
}

TEST_F(ProcessStartTest, ASuspendedChildRunsOnlyOnceResumed) {
  auto child = StartTestChild("print_args", {"3", "ran"}, CREATE_SUSPENDED);
  ASSERT_EQ(child.error, 0u);
  // Had the child run, it would have printed and exited with 3; the timeout shows that it is still
  // held.
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 50).value, WAIT_TIMEOUT);
  EXPECT_EQ(GetExitCodeProcess(child.process.get()).value, STILL_ACTIVE);
  auto resumed = ResumeThread(child.thread.get());
  ASSERT_TRUE(resumed.ok());
  // The value is the suspend count before the call: 1 for the child as started, then 0 on the
  // second call, which changes nothing.
  EXPECT_EQ(resumed.value, 1u);
  EXPECT_EQ(ResumeThread(child.thread.get()).value, 0u);  // it runs already
  EXPECT_EQ(ReadToEnd(child.output.get()), "ran\n");
  EXPECT_EQ(WaitForExitCode(child.process.get()), 3u);
}

TEST_F(ProcessStartTest, ASuspendedChildThatIsTerminatedNeverRuns) {
  auto child = StartTestChild("print_args", {"0", "ran"}, CREATE_SUSPENDED);
  ASSERT_EQ(child.error, 0u);
  EXPECT_EQ(TerminateProcess(child.process.get(), 5), 0u);
  // The child would have printed "ran" had it started. The read still ends, because the terminated
  // child no longer holds the write end.
  EXPECT_EQ(ReadToEnd(child.output.get()), "");
  EXPECT_EQ(WaitForExitCode(child.process.get()), 5u);
}

TEST_F(ProcessStartTest, ARunningChildIsTerminatedWithTheGivenCode) {
  auto child = StartTestChild("hang", {}, 0);
  ASSERT_EQ(child.error, 0u);
  // The short wait shows that the child does not end by itself, so the 42 below can only come from
  // TerminateProcess.
  EXPECT_EQ(WaitForSingleObject(child.process.get(), 20).value, WAIT_TIMEOUT);
  EXPECT_EQ(GetExitCodeProcess(child.process.get()).value, STILL_ACTIVE);
  EXPECT_EQ(TerminateProcess(child.process.get(), 42), 0u);
  EXPECT_EQ(WaitForExitCode(child.process.get()), 42u);
  // A process that has ended cannot be terminated again, and its code stays 42.
  EXPECT_EQ(TerminateProcess(child.process.get(), 1), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessStartTest, StartFailures) {
  // The file has to exist, or the "not a program" case would fail as a missing file instead.
  ASSERT_EQ(testing::WriteText("C:\\ProgramData\\notes.txt", "not a program"), 0u);
  auto program = GetModuleFileNameW(nullptr).value;
  struct Case {
    const char* what;
    std::string application;
    DWORD flags;
    STARTUPINFOW startup;
    DWORD error;
  };
  // Each case has a single fault. The last two use this test's own program, which starts fine
  // otherwise, so the flag or the handle must be what is refused.
  const Case cases[] = {
      {"missing file", "C:\\ProgramData\\nope.exe", 0, {}, ERROR_FILE_NOT_FOUND},
      {"missing folder", "C:\\No\\Such\\x.exe", 0, {}, ERROR_PATH_NOT_FOUND},
      {"not a program", "C:\\ProgramData\\notes.txt", 0, {}, ERROR_BAD_EXE_FORMAT},
      {"relative path", "x.exe", 0, {}, ERROR_INVALID_NAME},
      {"unknown flag", program, 0x10, {}, ERROR_INVALID_PARAMETER},
      {"standard handle that is no pipe",
       program,
       0,
       {.dwFlags = STARTF_USESTDHANDLES, .hStdOutput = reinterpret_cast<HANDLE>(0x7ff0)},
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CreateProcessW(c.application, {}, c.flags, c.startup).error, c.error) << c.what;
  }
  // The call itself is valid, so the error can only come from the injected fault. It comes after
  // the table so that it cannot touch those cases.
  sim::InjectFault({.function = "CreateProcessW", .error = ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(CreateProcessW(program, {}, 0, {}).error, ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(ProcessStartTest, CallsOnHandlesThatAreNoProcess) {
  // A pipe end is an open, valid handle of the wrong kind, which tests more than a made-up value
  // would.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_EQ(CreatePipe(&read_end, &write_end), 0u);
  UniqueHandle r(read_end);
  UniqueHandle w(write_end);
  EXPECT_EQ(WaitForSingleObject(r.get(), 0).error, ERROR_INVALID_HANDLE);
  // A failed wait shows itself twice: in `error`, and as WAIT_FAILED in `value`, which cannot be
  // taken for a timeout or a finished process.
  EXPECT_EQ(WaitForSingleObject(r.get(), 0).value, WAIT_FAILED);
  EXPECT_EQ(GetExitCodeProcess(r.get()).error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(TerminateProcess(r.get(), 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ResumeThread(r.get()).error, ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace vx::win
