// Waiting for, ending and asking after the children this process started.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/session.h"
#include "win/sim/processes/opened_process.h"
#include "win/sim/processes/process_children.h"
#include "win/wait.h"

namespace vx::win {
namespace {

// Null for a handle of another kind, including a process opened by id, which callers look up
// separately as an OpenedProcess.
std::shared_ptr<sim::ChildProcess> FindChild(HANDLE process) {
  auto object = sim::FindHandleAs<sim::ProcessObject>(process);
  return object ? object->child : nullptr;
}

// Milliseconds for poll(): what is left of the wait, rounded up so that
// it never wakes early.
int PollTimeout(std::optional<std::chrono::steady_clock::time_point> until) {
  // No deadline becomes -1, which poll() takes as waiting without end.
  if (!until) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  // A deadline already past gives 0, a mere check. The upper bound of 1 << 30 ms is about 12 days,
  // while a DWORD can ask for about 49, so one poll may end before the deadline and callers loop.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Waits for a process opened by id: its descriptor turns readable at its
// end.
WinResult<DWORD> WaitForOpened(const sim::OpenedProcess& opened,
                               std::optional<std::chrono::steady_clock::time_point> until) {
  // Rights are checked at use: a handle opened without SYNCHRONIZE exists but can't be waited on.
  if (!(opened.access & SYNCHRONIZE)) return {WAIT_FAILED, ERROR_ACCESS_DENIED};
  for (;;) {
    pollfd ready{.fd = opened.pidfd.get(), .events = POLLIN, .revents = 0};
    int n = ::poll(&ready, 1, PollTimeout(until));
    if (n < 0 && errno != EINTR) return {WAIT_FAILED, sim::WinErrorFromErrno(errno)};
    if (n > 0) return {WAIT_OBJECT_0, 0};
    // A poll that timed out is a timeout only if the deadline has passed; a capped or interrupted
    // one goes round again with the time that is left.
    if (n == 0 && until && std::chrono::steady_clock::now() >= *until) return {WAIT_TIMEOUT, 0};
  }
}

}  // namespace

// Waits on either kind of process handle. The deadline is fixed once, so interrupted polls don't
// lengthen the wait, and the session is closed before waiting so that other calls on the machine
// can go on.
WinResult<DWORD> WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto child = FindChild(handle);
  auto opened = sim::FindHandleAs<sim::OpenedProcess>(handle);
  {
    std::string argument = child ? child->image : opened ? opened->image : "";
    sim::Session call = sim::BeginCall("WaitForSingleObject", argument);
    if (call.error()) return {WAIT_FAILED, call.error()};
  }
  std::optional<std::chrono::steady_clock::time_point> until;
  if (milliseconds != INFINITE) {
    until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
  if (opened) return WaitForOpened(*opened, until);
  if (!child) return {WAIT_FAILED, ERROR_INVALID_HANDLE};
  for (;;) {
    {
      // The lock is held only for the check and never across poll(), or a waiting thread would
      // keep others from terminating the child.
      std::lock_guard lock(child->mu);
      if (child->reaped) return {WAIT_OBJECT_0, 0};
    }
    pollfd ready{.fd = child->pidfd.get(), .events = POLLIN, .revents = 0};
    int n = ::poll(&ready, 1, PollTimeout(until));
    if (n < 0 && errno != EINTR) return {WAIT_FAILED, sim::WinErrorFromErrno(errno)};
    if (n > 0) {
      std::lock_guard lock(child->mu);
      // Several waiters can wake for the same end. The first collects the status, and the rest
      // find reaped set and succeed as well.
      if (child->ReapIfEnded()) return {WAIT_OBJECT_0, 0};
    }
    if (n == 0 && until && std::chrono::steady_clock::now() >= *until) return {WAIT_TIMEOUT, 0};
  }
}

// Ends the process by SIGKILL and notes the code to report, since the host's status would show
// only the signal. Success means that the signal was sent, not that the process is gone; a process
// that has already ended gives ERROR_ACCESS_DENIED.
DWORD TerminateProcess(HANDLE process, UINT exit_code) {
  auto child = FindChild(process);
  auto opened = sim::FindHandleAs<sim::OpenedProcess>(process);
  sim::Session call = sim::BeginCall("TerminateProcess", child    ? child->image
                                                         : opened ? opened->image
                                                                  : "");
  if (call.error()) return call.error();
  if (opened) {
    if (!(opened->access & PROCESS_TERMINATE)) return ERROR_ACCESS_DENIED;
    std::lock_guard lock(opened->mu);
    if (opened->Ended()) return ERROR_ACCESS_DENIED;
    // The first termination decides: asking for 3 and then for 9 before the process has ended
    // still reports 3.
    if (!opened->terminate_code) opened->terminate_code = exit_code;
    // Through the descriptor: only that process can be hit.
    if (::syscall(SYS_pidfd_send_signal, opened->pidfd.get(), SIGKILL, nullptr, 0) != 0) {
      return errno == ESRCH ? ERROR_ACCESS_DENIED : sim::WinErrorFromErrno(errno);
    }
    return 0;
  }
  if (!child) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(child->mu);
  if (child->ReapIfEnded()) return ERROR_ACCESS_DENIED;
  if (!child->terminate_code) child->terminate_code = exit_code;
  // Not yet collected, so the id cannot have passed to another process.
  ::kill(child->pid, SIGKILL);
  return 0;
}

// A child's code comes from its collected status. A process opened by id has none here, so only a
// code noted by TerminateProcess on the same object can be given.
WinResult<DWORD> GetExitCodeProcess(HANDLE process) {
  auto child = FindChild(process);
  auto opened = sim::FindHandleAs<sim::OpenedProcess>(process);
  sim::Session call = sim::BeginCall("GetExitCodeProcess", child    ? child->image
                                                           : opened ? opened->image
                                                                    : "");
  if (call.error()) return {0, call.error()};
  if (opened) {
    if (!opened->Ended()) return {STILL_ACTIVE, 0};
    std::lock_guard lock(opened->mu);
    if (opened->terminate_code) return {*opened->terminate_code, 0};
    // The descriptor tells that the process ended but not how, so an end not asked for through
    // this object has no code to report.
    return {0, ERROR_INVALID_HANDLE};
  }
  if (!child) return {0, ERROR_INVALID_HANDLE};
  std::lock_guard lock(child->mu);
  // Reaping here lets a caller that only polls for the exit code see the end without ever waiting.
  return {child->ReapIfEnded() ? child->exit_code : STILL_ACTIVE, 0};
}

}  // namespace vx::win
