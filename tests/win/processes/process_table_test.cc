// The machine's processes: listed by Tool Help snapshots from their start,
// opened by id to be ended and waited for, their program files kept from
// deletion while they run, and programs of the machine's drives started by
// their access lists and named by their Windows paths.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/file_helpers.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/pipes.h"
#include "win/process.h"
#include "win/tlhelp32.h"
#include "win/wait.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;

// Checks how processes are listed, opened, ended and waited for, and how a program's file is
// guarded while it runs. The fixture copies a stub program to kProgram, Start runs it and returns
// an owned process handle with its id, and the tests then reach the process by that id through
// Snapshot and Find or through OpenProcess. Ending a process and waiting for it must both come
// before a test expects its id gone or its file deletable. The last test stands apart, with a
// machine of its own, and checks how the temp folder is picked from the environment.
constexpr const char* kProgram = "C:\\Users\\vx\\Downloads\\Stub Engine.exe";

// Binary mode keeps the program's bytes from being altered as text. A path that cannot be opened
// gives an empty string, not an error.
std::string HostBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// An empty handle with pid 0 stands for a start that failed.
struct Running {
  UniqueHandle process;
  DWORD pid = 0;
};

// A failed start is recorded with EXPECT, so the calling test goes on with an empty Running. The
// thread handle is closed at once because callers only need the process; closing it does not stop
// the thread.
Running Start(std::string_view program, const std::vector<std::string>& args = {}) {
  auto started = CreateProcessW(program, args, 0, {});
  EXPECT_EQ(started.error, 0u);
  if (!started.ok()) return {};
  CloseHandle(started.value.hThread);
  return {UniqueHandle(started.value.hProcess), started.value.dwProcessId};
}

std::vector<PROCESSENTRY32W> Snapshot() {
  auto made = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_EQ(made.error, 0u);
  UniqueHandle snapshot(made.value);
  std::vector<PROCESSENTRY32W> out;
  PROCESSENTRY32W entry;
  DWORD rc = Process32FirstW(snapshot.get(), &entry);
  // Each entry is copied out before the next call overwrites it. Any nonzero code ends the loop,
  // so the check after it is what tells the normal end of the list from a real failure.
  for (; rc == 0; rc = Process32NextW(snapshot.get(), &entry)) out.push_back(entry);
  EXPECT_EQ(rc, ERROR_NO_MORE_FILES);
  return out;
}

// The result points into the list, so it is good only while that vector lives. A test that reads
// the entry's fields keeps the snapshot in a variable; passing a temporary is fine just for a null
// check.
const PROCESSENTRY32W* Find(const std::vector<PROCESSENTRY32W>& list, DWORD pid) {
  for (const auto& e : list) {
    if (e.th32ProcessID == pid) return &e;
  }
  return nullptr;
}

class ProcessTableTest : public vx::testing::SimMachineTest {
 protected:
  // A failed copy is fatal here, which keeps the test body from running without its program.
  void SetUp() override { ASSERT_EQ(testing::WriteText(kProgram, HostBytes(VX_STUB_ENGINE)), 0u); }
};

TEST_F(ProcessTableTest, ASnapshotListsAProgramFromItsStartUntilItEnds) {
  Running stub = Start(kProgram);
  auto listed = Snapshot();
  const PROCESSENTRY32W* entry = Find(listed, stub.pid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->szExeFile, "Stub Engine.exe");
  EXPECT_EQ(entry->th32ParentProcessID, GetCurrentProcessId());
  // This process is on the machine too, from its first call.
  EXPECT_NE(Find(listed, GetCurrentProcessId()), nullptr);

  EXPECT_EQ(TerminateProcess(stub.process.get(), 7), 0u);
  // TerminateProcess may return before the process is gone, so the wait has to come before the
  // snapshot that expects the id to be missing.
  EXPECT_EQ(WaitForSingleObject(stub.process.get(), 10'000).value, WAIT_OBJECT_0);
  EXPECT_EQ(Find(Snapshot(), stub.pid), nullptr);
  EXPECT_EQ(CreateToolhelp32Snapshot(0x8, 0).error, ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTableTest, AnOpenedProcessIsEndedAndWaitedForWithTheRightsAskedFor) {
  Running stub = Start(kProgram);
  auto wait_only = OpenProcess(SYNCHRONIZE, false, stub.pid);
  ASSERT_EQ(wait_only.error, 0u);
  UniqueHandle waiter(wait_only.value);
  EXPECT_EQ(TerminateProcess(waiter.get(), 1), ERROR_ACCESS_DENIED);
  auto end_only = OpenProcess(PROCESS_TERMINATE, false, stub.pid);
  ASSERT_EQ(end_only.error, 0u);
  UniqueHandle ender(end_only.value);
  EXPECT_EQ(WaitForSingleObject(ender.get(), 0).error, ERROR_ACCESS_DENIED);

  // The timeout shows that the refused TerminateProcess above left the stub running.
  EXPECT_EQ(WaitForSingleObject(waiter.get(), 50).value, WAIT_TIMEOUT);
  EXPECT_EQ(GetExitCodeProcess(ender.get()).value, STILL_ACTIVE);
  EXPECT_EQ(TerminateProcess(ender.get(), 1), 0u);
  EXPECT_EQ(WaitForSingleObject(waiter.get(), 10'000).value, WAIT_OBJECT_0);
  // The code is the 1 given to TerminateProcess, where the same handle read STILL_ACTIVE before.
  EXPECT_EQ(GetExitCodeProcess(ender.get()).value, 1u);
  // Once it has ended: access denied to end it again, and no new handle.
  EXPECT_EQ(TerminateProcess(ender.get(), 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(WaitForSingleObject(stub.process.get(), 10'000).value, WAIT_OBJECT_0);
  // The id no longer opens even though three handles to the ended process are still held.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, false, stub.pid).error, ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTableTest, AHostProcessOutsideTheMachineCannotBeOpened) {
  // The host's init and this process's parent never made a call here.
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, false, 1).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, false, static_cast<DWORD>(::getppid())).error,
            ERROR_INVALID_PARAMETER);
  // An id that nobody uses gives the same error as the two host processes, so a caller cannot tell
  // them apart.
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, false, 0x7FFFFFF0).error, ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessTableTest, TheProgramFileOfARunningProcessIsNeitherDeletedNorReplaced) {
  Running stub = Start(kProgram);
  ASSERT_EQ(testing::WriteText("C:\\Users\\vx\\Downloads\\new.exe", "new"), 0u);
  EXPECT_EQ(DeleteFileW(kProgram), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MoveFileExW("C:\\Users\\vx\\Downloads\\new.exe", kProgram, MOVEFILE_REPLACE_EXISTING),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(TerminateProcess(stub.process.get(), 1), 0u);
  EXPECT_EQ(WaitForSingleObject(stub.process.get(), 10'000).value, WAIT_OBJECT_0);
  // The same delete now succeeds, although stub.process is still open: the running program held
  // the file, not the handle to it.
  EXPECT_EQ(DeleteFileW(kProgram), 0u);
}

TEST_F(ProcessTableTest, AProgramOfTheMachineRunsByItsAccessListAndKnowsItsWindowsPath) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_EQ(CreatePipe(&read_end, &write_end), 0u);
  UniqueHandle output(read_end);
  STARTUPINFOW startup{.dwFlags = STARTF_USESTDHANDLES, .hStdOutput = write_end};
  auto started = CreateProcessW(kProgram, {"--print-module"}, 0, startup);
  // This copy of the write end must go before the read loop. While it stays open the pipe still
  // has a writer, and ReadFile would wait on after the child has exited. Closing it ahead of the
  // assert covers a failed start too.
  CloseHandle(write_end);
  ASSERT_EQ(started.error, 0u);
  UniqueHandle process(started.value.hProcess);
  UniqueHandle thread(started.value.hThread);
  std::string printed;
  char buf[512];
  for (;;) {
    auto n = ReadFile(output.get(), buf);
    // Output may arrive in pieces; an error or a read of zero bytes both count as its end.
    if (!n.ok() || n.value == 0) break;
    printed.append(buf, n.value);
  }
  EXPECT_EQ(printed, std::string(kProgram) + "\n");

  // An access list that leaves out execution keeps it from running.
  ASSERT_EQ(sim::ForceSecurity(kProgram, "O:BAG:SYD:P(A;;0x12019f;;;BA)(A;;0x12019f;;;SY)"), 0u);
  // The mask 0x12019f grants reading and writing but lacks the 0x20 bit, FILE_EXECUTE. The P in
  // the list keeps inherited entries from adding it back.
  EXPECT_EQ(CreateProcessW(kProgram, {}, 0, {}).error, ERROR_ACCESS_DENIED);
}

TEST(TempPathTest, TheFirstSetVariableWinsAndTheFolderEndsInASeparator) {
  vx::testing::ScopedSimMachine machine;
  EXPECT_EQ(GetTempPathW().value, "C:\\Users\\vx\\AppData\\Local\\Temp\\");
  vx::testing::SetEnvironment("TMP", "D:\\tmp\\");
  // A value that already ends in a separator does not get a second one.
  EXPECT_EQ(GetTempPathW().value, "D:\\tmp\\");
  vx::testing::SetEnvironment("TMP", nullptr);
  vx::testing::SetEnvironment("TEMP", nullptr);
  // With TMP and TEMP both gone the profile folder itself is the answer, with no Temp part added.
  // Without USERPROFILE the Windows folder is the last resort.
  EXPECT_EQ(GetTempPathW().value, "C:\\Users\\vx\\");
  vx::testing::SetEnvironment("USERPROFILE", nullptr);
  EXPECT_EQ(GetTempPathW().value, "C:\\Windows\\");
}

}  // namespace
}  // namespace vx::win
