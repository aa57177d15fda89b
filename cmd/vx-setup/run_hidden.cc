/*
 * Starts a program with its standard output and error joined on one pipe, and drains that pipe on
 * a detached thread while the caller waits for the process. The two meet in a shared mailbox, so
 * the wait for the process and the wait for its output have limits of their own. The reader ends
 * only when no writer is left on the pipe, which is why this process drops its own write end
 * straight after the start.
 */
#include "vx-setup/run_hidden.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <thread>

#include "base/mailbox.h"
#include "base/strcat.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/pipes.h"
#include "win/process.h"
#include "win/wait.h"

namespace vx::setup {
namespace {

// How long the output may still take once the program has ended (a
// process it started could hold the pipe).
constexpr std::chrono::seconds kOutputGrace{2};
// Terminating only begins the end of a process, so the kill is followed by a wait, bounded in case
// the process does not go.
constexpr win::DWORD kKilledWaitMs = 5'000;

std::string ReadAll(win::HANDLE pipe) {
  std::string out;
  std::array<char, 4096> buffer;
  for (;;) {
    auto n = win::ReadFile(pipe, std::span(buffer));
    if (!n.ok() || n.value == 0) return out;  // every writer has gone
    // With 65,000 bytes held and 4,096 just read, 65,536 - 65,000 = 536 are kept. At the limit
    // this is 0 and the loop goes on only to drain the pipe.
    std::size_t keep = std::min<std::size_t>(
        n.value, kMaxRunOutputBytes - std::min(out.size(), kMaxRunOutputBytes));
    out.append(buffer.data(), keep);
  }
}

win::DWORD Milliseconds(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  // Rounded up, so 0.2 ms left waits 1 ms. A deadline already passed gives 0, and the top stops
  // one short of INFINITE, which would wait without end.
  return static_cast<win::DWORD>(std::clamp<std::int64_t>(ms, 0, win::INFINITE - 1));
}

}  // namespace

HiddenRun RunHidden(std::string_view program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  HiddenRun run;
  win::HANDLE read_end = nullptr;
  win::HANDLE write_end = nullptr;
  if (win::DWORD err = win::CreatePipe(&read_end, &write_end)) {
    run.error = Wrap(Win32Error(err), "CreatePipe");
    return run;
  }
  win::UniqueHandle output(read_end);
  win::UniqueHandle child_output(write_end);
  const win::STARTUPINFOW startup{.dwFlags = win::STARTF_USESTDHANDLES | win::STARTF_USESHOWWINDOW,
                                  .wShowWindow = win::SW_HIDE,
                                  .hStdInput = nullptr,
                                  .hStdOutput = write_end,
                                  .hStdError = write_end};
  auto started = win::CreateProcessW(program, arguments, win::CREATE_NO_WINDOW, startup);
  child_output.reset();  // the child holds the only writer now
  if (!started.ok()) {
    run.error = Win32Error(started.error);
    return run;
  }
  win::UniqueHandle process(started.value.hProcess);
  win::UniqueHandle thread(started.value.hThread);

  // The reader keeps its mailbox alive: it may outlast this call when a
  // process the program started holds the pipe.
  auto collected = std::make_shared<Mailbox<std::string>>();
  std::thread([collected, pipe = std::move(output)] {
    collected->Put(ReadAll(pipe.get()));
  }).detach();

  auto waited = win::WaitForSingleObject(process.get(),
                                         Milliseconds(until - std::chrono::steady_clock::now()));
  if (waited.ok() && waited.value == win::WAIT_TIMEOUT) {
    (void)win::TerminateProcess(process.get(), 1);
    (void)win::WaitForSingleObject(process.get(), kKilledWaitMs);
    run.error = MakeError(StrCat("killed at its deadline of ", deadline.count(), " ms"));
  } else if (!waited.ok()) {
    run.error = Wrap(Win32Error(waited.error), "WaitForSingleObject");
  } else if (auto code = win::GetExitCodeProcess(process.get()); !code.ok()) {
    run.error = Wrap(Win32Error(code.error), "GetExitCodeProcess");
  } else if (code.value != 0) {
    run.error = MakeError(StrCat("exit status ", code.value));
  }
  // Read before the wait for the output, so the grace does not count against the deadline.
  run.deadline_passed = std::chrono::steady_clock::now() >= until;
  // The reader hands its text over whole at its end, so when the grace runs out first the output
  // stays empty.
  if (auto out = collected->Receive(Context::Background(), kOutputGrace); out.ok()) {
    run.output = std::move(*out);
  }
  return run;
}

}  // namespace vx::setup
