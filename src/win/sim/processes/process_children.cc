#include "win/sim/processes/process_children.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "win/console.h"

namespace vx::win::sim {
namespace {

constexpr DWORD kStatusAccessViolation = 0xC0000005;
// What the C runtime's abort() exits with on Windows.
constexpr DWORD kAbortExitCode = 3;

// Ended by a signal nobody asked for: a fault reads as Windows' access
// violation, an abort as the C runtime's exit code, the interrupt and
// terminate signals (the console's Ctrl+C and Ctrl+Break, and the end the
// console gives a process) as the console's exit code, anything else as
// 1; never as a clean exit.
DWORD ExitCodeOfSignal(int signal) {
  switch (signal) {
    case SIGINT:
    case SIGTERM:
      return STATUS_CONTROL_C_EXIT;
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
      return kStatusAccessViolation;
    case SIGABRT:
      return kAbortExitCode;
    default:
      return 1;
  }
}

struct Strays {
  std::mutex mu;
  std::vector<pid_t> pids;
};

Strays& TheStrays() {
  static Strays* s = new Strays;  // used by destructors during exit
  return *s;
}

// 1: collected (or no longer ours), 0: still running.
int TryCollect(pid_t pid, siginfo_t* info) {
  for (;;) {
    *info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), info, WEXITED | WNOHANG) == 0) {
      return info->si_pid != 0 ? 1 : 0;
    }
    if (errno != EINTR) return 1;  // ECHILD: someone else collected it
  }
}

}  // namespace

bool ChildProcess::ReapIfEnded() {
  if (reaped) return true;
  siginfo_t info;
  if (TryCollect(pid, &info) == 0) return false;
  reaped = true;
  if (info.si_code == CLD_EXITED) {
    exit_code = static_cast<DWORD>(info.si_status);
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    exit_code = terminate_code ? *terminate_code : ExitCodeOfSignal(info.si_status);
  } else {
    exit_code = 1;
  }
  return true;
}

ChildProcess::~ChildProcess() {
  // A child still at its gate ends when the gate closes (below, with the
  // member); one that runs is collected later.
  std::lock_guard lock(mu);
  if (ReapIfEnded()) return;
  gate.reset();
  Strays& s = TheStrays();
  std::lock_guard strays_lock(s.mu);
  s.pids.push_back(pid);
}

void ReapStrayChildren() {
  Strays& s = TheStrays();
  std::lock_guard lock(s.mu);
  std::erase_if(s.pids, [](pid_t pid) {
    siginfo_t info;
    return TryCollect(pid, &info) == 1;
  });
}

}  // namespace vx::win::sim
