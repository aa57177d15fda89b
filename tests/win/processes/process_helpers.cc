/*
 * Starts this test binary again as a named child, collects what it prints through a pipe and waits
 * for its exit code; the children themselves are defined at the end. StartTestChild puts the
 * child's name in the first argument and hands back the handles that the reading and waiting
 * functions take. A parent should read the output before it waits, because a child that fills the
 * pipe stops until someone reads. Children that hang print and flush first, so one line from them
 * tells the parent that their setup is done.
 */
#include "win/processes/process_helpers.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/child_process.h"
#include "win/environment.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/jobs.h"
#include "win/pipes.h"
#include "win/sim/core/testing.h"
#include "win/wait.h"

namespace vx::win::testing {

StartedChild StartTestChild(const std::string& name, const std::vector<std::string>& args,
                            DWORD flags, bool capture) {
  StartedChild child;
  auto program = GetModuleFileNameW(nullptr);
  if (!program.ok()) {
    child.error = program.error;
    return child;
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (capture) {
    if ((child.error = CreatePipe(&read_end, &write_end)) != 0) return child;
    child.output = UniqueHandle(read_end);
  }
  // Owns the write end from here on, so it is closed on each way out; without capture it holds
  // null.
  UniqueHandle writer(write_end);
  STARTUPINFOW startup{.dwFlags = STARTF_USESHOWWINDOW | (capture ? STARTF_USESTDHANDLES : 0u),
                       .wShowWindow = SW_HIDE,
                       .hStdOutput = write_end};
  std::vector<std::string> argv{"--vx-test-child=" + name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto started = CreateProcessW(program.value, argv, flags, startup);
  // The parent must drop its write end once the child has been started with it. While it stays
  // open the pipe still has a writer, and ReadToEnd would wait forever.
  writer.reset();
  if (!started.ok()) {
    child.error = started.error;
    child.output.reset();
    return child;
  }
  child.process = UniqueHandle(started.value.hProcess);
  child.thread = UniqueHandle(started.value.hThread);
  child.pid = started.value.dwProcessId;
  return child;
}

// A broken pipe is the normal end. After another failure the text read so far is dropped, so a
// test comparing output sees the error instead.
std::string ReadToEnd(HANDLE read_end) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = ReadFile(read_end, buf);
    if (n.error == ERROR_BROKEN_PIPE) return out;
    if (!n.ok()) return "<error " + std::to_string(n.error) + ">";
    out.append(buf, n.value);
  }
}

// Reading byte by byte leaves everything after the line feed in the pipe for the next read. The
// end of the pipe or a failure also ends the line, and what came before is returned.
std::string ReadLine(HANDLE read_end) {
  std::string out;
  char c = 0;
  while (ReadFile(read_end, std::span(&c, 1)).value == 1 && c != '\n') out.push_back(c);
  return out;
}

// A failed wait gives 0xDEADBEEF, which none of the tests expect as an exit code.
DWORD WaitForExitCode(HANDLE process) {
  auto waited = WaitForSingleObject(process, INFINITE);
  if (!waited.ok() || waited.value != WAIT_OBJECT_0) return 0xDEADBEEF;
  return GetExitCodeProcess(process).value;
}

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output to a pipe is buffered, and a child that hangs would never flush it by exiting.
  std::fflush(stdout);
}

[[noreturn]] void HangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

// Prints its arguments after the first, one per line, and exits with the
// first. It reads the machine first: a parent blocked on its output must
// not be holding it.
VX_TEST_CHILD(print_args) {
  (void)GetEnvironmentVariableW(sim::kMachineEnv);
  for (std::size_t i = 1; i < args.size(); ++i) Print(args[i] + "\n");
  return std::stoi(args.at(0));
}

// Prints `count` bytes of 'x' and exits 0.
VX_TEST_CHILD(print_bytes) {
  Print(std::string(std::stoul(args.at(0)), 'x'));
  return 0;
}

VX_TEST_CHILD(hang) { HangForever(); }

// Starts `hang` (in a job of its own when asked: "job" or "kill_on_close
// job"), prints the grandchild's process id and hangs.
VX_TEST_CHILD(start_grandchild) {
  const std::string how = args.empty() ? "" : args[0];
  HANDLE job = nullptr;
  if (!how.empty()) {
    job = CreateJobObjectW().value;
    if (how == "kill_on_close job") {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, limits) != 0) return 10;
    }
  }
  // Only a suspended process may join a job, so the grandchild waits until it is a member. Exit
  // codes 10 to 13 tell which step failed.
  StartedChild grandchild =
      StartTestChild("hang", {}, job ? CREATE_SUSPENDED : 0, /*capture=*/false);
  if (grandchild.error != 0) return 11;
  if (job != nullptr) {
    if (AssignProcessToJobObject(job, grandchild.process.get()) != 0) return 12;
    if (!ResumeThread(grandchild.thread.get()).ok()) return 13;
  }
  Print(std::to_string(grandchild.pid) + "\n");
  // The job handle is left open on purpose: it closes when this process dies, and the
  // kill-on-close test depends on that.
  HangForever();
}

}  // namespace vx::win::testing
