#include "winnet/helpers/native_helper_process.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include "base/strcat.h"
#include "base/wait_errors.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/jobs.h"
#include "win/pipes.h"
#include "win/process.h"
#include "win/wait.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_testing.h"
#include "winnet/helpers/native_helper_timeout.h"

namespace vx::winnet {
namespace {

// What a terminated helper exits with.
constexpr win::UINT kTerminatedExitCode = 1;

win::DWORD WaitMilliseconds(SteadyDuration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<win::DWORD>(std::clamp<std::int64_t>(ms, 0, win::INFINITE - 1));
}

// Reads the child's output, one byte past the longest reply and no more,
// then waits for its exit. Closing the read end early makes a child that
// keeps writing fail instead of blocking on a full pipe.
NativeHelperEnd WatchChild(win::UniqueHandle output, win::HANDLE process) {
  NativeHelperEnd end;
  std::array<char, 512> buffer;
  while (end.output.size() <= kMaxReplyBytes) {
    std::size_t room = std::min(buffer.size(), kMaxReplyBytes + 1 - end.output.size());
    auto n = win::ReadFile(output.get(), std::span(buffer.data(), room));
    // ERROR_BROKEN_PIPE: every writer has gone.
    if (!n.ok() || n.value == 0) break;
    end.output.append(buffer.data(), n.value);
  }
  output.reset();
  auto waited = win::WaitForSingleObject(process, win::INFINITE);
  if (!waited.ok()) {
    end.wait_result = Wrap(Win32Error(waited.error), "WaitForSingleObject");
    return end;
  }
  auto code = win::GetExitCodeProcess(process);
  if (!code.ok()) {
    end.wait_result = Wrap(Win32Error(code.error), "GetExitCodeProcess");
    return end;
  }
  end.exit_code = code.value;
  if (code.value != 0) end.wait_result = MakeError(StrCat("exit status ", code.value));
  return end;
}

// A child that never ran its program: ended and waited for briefly.
void KillUnstarted(win::HANDLE process, const NativeHelperTimings& timings) {
  (void)win::TerminateProcess(process, kTerminatedExitCode);
  (void)win::WaitForSingleObject(process, WaitMilliseconds(timings.reap_wait));
}

std::atomic<int> running_watchers{0};

// What the parent shares with the task that waits for its child. The task
// keeps it alive: the parent may return before a child it could not reap
// has ended, and the process handle must stay open while it is waited on.
struct ChildWatch {
  explicit ChildWatch(win::UniqueHandle process) : process(std::move(process)) {}
  const win::UniqueHandle process;
  Mailbox<NativeHelperEnd> ends;
};

// Closes the job, then lets go of the waiting task: joined once the child's
// end has come (the task is finishing), else left to end with the child.
// A child that could not be reaped may never end; its parent does not wait
// for it.
class WatcherGuard {
 public:
  WatcherGuard(win::UniqueHandle& job, std::thread& watcher) : job_(job), watcher_(watcher) {}
  ~WatcherGuard() {
    job_.reset();
    if (ended_) {
      watcher_.join();
    } else {
      watcher_.detach();
    }
  }
  WatcherGuard(const WatcherGuard&) = delete;
  WatcherGuard& operator=(const WatcherGuard&) = delete;

  void Ended() { ended_ = true; }

 private:
  win::UniqueHandle& job_;
  std::thread& watcher_;
  bool ended_ = false;
};

}  // namespace

int RunningNativeHelperWatchersForTesting() { return running_watchers.load(); }

Result<win::UniqueHandle> NewKillOnCloseJob() {
  auto created = win::CreateJobObjectW();
  if (!created.ok()) return Win32Error(created.error);
  win::UniqueHandle job(created.value);
  win::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  limits.BasicLimitInformation.LimitFlags = win::JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (win::DWORD err =
          win::SetInformationJobObject(job.get(), win::JobObjectExtendedLimitInformation, limits)) {
    return Win32Error(err);
  }
  return job;
}

Error AssignProcessToJob(win::HANDLE job, win::HANDLE process) {
  if (win::DWORD err = win::AssignProcessToJobObject(job, process)) return Win32Error(err);
  return {};
}

std::optional<NativeHelperEnd> TerminateAndReapNativeHelper(win::HANDLE job, win::HANDLE process,
                                                            Mailbox<NativeHelperEnd>& ends,
                                                            const NativeHelperTimings& timings) {
  (void)win::TerminateJobObject(job, kTerminatedExitCode);
  if (auto end = ends.Receive(Context::Background(), timings.reap_wait); end.ok()) {
    return std::move(*end);
  }
  (void)win::TerminateProcess(process, kTerminatedExitCode);
  if (auto end = ends.Receive(Context::Background(), timings.reap_wait); end.ok()) {
    return std::move(*end);
  }
  return std::nullopt;
}

Result<NativeHelperExchange> ExchangeWithNativeHelper(const Context& ctx, std::string_view name,
                                                      const std::vector<std::string>& arguments,
                                                      std::chrono::milliseconds limit,
                                                      const NativeHelperTimings& timings) {
  auto program = win::GetModuleFileNameW(nullptr);
  if (!program.ok()) return Wrap(Win32Error(program.error), StrCat(name, " executable"));
  auto made = NewKillOnCloseJob();
  if (!made.ok()) return Wrap(made.error(), StrCat(name, " job"));
  win::UniqueHandle job = std::move(*made);

  const std::string start_failed = StrCat(name, " start");
  win::HANDLE read_end = nullptr;
  win::HANDLE write_end = nullptr;
  if (win::DWORD err = win::CreatePipe(&read_end, &write_end)) {
    return Wrap(Win32Error(err), start_failed);
  }
  win::UniqueHandle output(read_end);
  win::UniqueHandle child_output(write_end);
  const win::STARTUPINFOW startup{
      .dwFlags = win::STARTF_USESTDHANDLES | win::STARTF_USESHOWWINDOW,
      .wShowWindow = win::SW_HIDE,
      .hStdInput = nullptr,
      .hStdOutput = write_end,
      .hStdError = nullptr,
  };
  // Suspended until it is in the job: it cannot outlive a dying parent.
  auto started = win::CreateProcessW(program.value, arguments,
                                     win::CREATE_SUSPENDED | win::CREATE_NO_WINDOW, startup);
  child_output.reset();  // the child holds the only writer; its exit ends the output
  if (!started.ok()) return Wrap(Win32Error(started.error), start_failed);
  auto watch = std::make_shared<ChildWatch>(win::UniqueHandle(started.value.hProcess));
  win::UniqueHandle thread(started.value.hThread);
  const win::HANDLE process = watch->process.get();
  if (Error err = AssignProcessToJob(job.get(), process)) {
    KillUnstarted(process, timings);
    return Wrap(err, StrCat(name, " assign job"));
  }
  if (auto resumed = win::ResumeThread(thread.get()); !resumed.ok()) {
    KillUnstarted(process, timings);
    return Wrap(Win32Error(resumed.error), start_failed);
  }
  thread.reset();

  running_watchers.fetch_add(1);
  std::thread watcher([watch, out = std::move(output)]() mutable {
    watch->ends.Put(WatchChild(std::move(out), watch->process.get()));
    watch.reset();  // the process handle is closed before the count drops
    running_watchers.fetch_sub(1);
  });
  WatcherGuard guard(job, watcher);

  NativeHelperExchange exchange;
  std::optional<NativeHelperEnd> ended;
  if (auto end = watch->ends.Receive(ctx, limit + kNativeHelperParentMargin); end.ok()) {
    exchange.exited = true;
    ended = std::move(*end);
  } else {
    exchange.stopped_by = Is(end.error(), WaitTimedOut()) ? DeadlineExceeded() : end.error();
    ended = TerminateAndReapNativeHelper(job.get(), process, watch->ends, timings);
    exchange.reaped = ended.has_value();
  }
  // The output of a child that could not be reaped is never read.
  if (ended) {
    guard.Ended();
    exchange.output = std::move(ended->output);
    exchange.wait_result = std::move(ended->wait_result);
    exchange.exit_code = ended->exit_code;
  }
  return exchange;
}

}  // namespace vx::winnet
