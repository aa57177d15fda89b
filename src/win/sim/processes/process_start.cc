// Starting child processes: the program's own path, CreateProcessW over a
// host fork, and resuming a suspended child.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "win/errors.h"
#include "win/files.h"
#include "win/process.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/files/access_check.h"
#include "win/sim/files/object_security.h"
#include "win/sim/processes/job_state.h"
#include "win/sim/processes/pipe_end.h"
#include "win/sim/processes/process_children.h"
#include "win/sim/processes/process_spawner.h"
#include "win/sim/processes/process_table.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

constexpr DWORD kKnownCreationFlags = CREATE_SUSPENDED | CREATE_NO_WINDOW;

// Whether the host file is a program this host runs (its executable
// format, or a script's "#!" line), as Windows tells a program from data.
bool IsProgram(const std::string& host) {
  sim::UniqueFd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
  char head[4] = {};
  if (!fd.valid() || ::read(fd.get(), head, sizeof head) < 2) return false;
  return std::string_view(head, 4) ==
             "\x7f"
             "ELF" ||
         std::string_view(head, 2) == "#!";
}

// The host file behind an application name: a path of the machine, or the
// host path GetModuleFileNameW gives for a program outside its drives. A
// program of the machine runs when its access list lets the caller execute
// it, whatever mode bits its host file has (they are set to match).
WinResult<std::string> HostExecutable(const sim::Machine& m, std::string_view name) {
  struct stat st {};
  if (name.starts_with('/')) {
    std::string host(name);
    if (::stat(host.c_str(), &st) != 0) return {{}, sim::WinErrorFromErrno(errno)};
    if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) {
      return {{}, ERROR_ACCESS_DENIED};
    }
    return {host, 0};
  }
  auto rp = sim::ResolvePath(m, name);
  if (!rp.ok()) return {{}, rp.error};
  if (!rp.value.exists) return {{}, ERROR_FILE_NOT_FOUND};
  const std::string& host = rp.value.host;
  if (::stat(host.c_str(), &st) != 0) return {{}, sim::WinErrorFromErrno(errno)};
  if (!S_ISREG(st.st_mode)) return {{}, ERROR_ACCESS_DENIED};
  auto sd = sim::ReadSecurity(rp.value);
  if (!sd.ok()) return {{}, sd.error};
  if (!sim::AccessCheck(sd.value, sim::ProcessToken(m), FILE_GENERIC_EXECUTE, false)) {
    return {{}, ERROR_ACCESS_DENIED};
  }
  if (!IsProgram(host)) return {{}, ERROR_BAD_EXE_FORMAT};
  if ((st.st_mode & S_IXUSR) == 0 && ::chmod(host.c_str(), st.st_mode | S_IXUSR) != 0) {
    return {{}, sim::WinErrorFromErrno(errno)};
  }
  return {host, 0};
}

// The descriptor a standard handle stands for: a pipe end's, or the
// null device for none.
struct StdSource {
  std::shared_ptr<sim::PipeEnd> pipe;
  sim::UniqueFd null_device;
  int fd() const { return pipe ? pipe->fd.get() : null_device.get(); }
};

DWORD OpenStdSource(HANDLE handle, StdSource* out) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    out->null_device = sim::UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return out->null_device.valid() ? 0 : sim::WinErrorFromErrno(errno);
  }
  out->pipe = sim::FindHandleAs<sim::PipeEnd>(handle);
  return out->pipe ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace

WinResult<std::string> GetModuleFileNameW(HMODULE module) {
  sim::Session call = sim::BeginCall("GetModuleFileNameW", "");
  if (call.error()) return {{}, call.error()};
  if (module != nullptr) return {{}, ERROR_INVALID_HANDLE};
  std::string path(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return {{}, sim::WinErrorFromErrno(errno)};
  if (static_cast<std::size_t>(n) >= path.size()) return {{}, ERROR_INSUFFICIENT_BUFFER};
  path.resize(static_cast<std::size_t>(n));
  if (auto windows = sim::WindowsPathOf(call.machine(), path)) return {*windows, 0};
  return {path, 0};
}

WinResult<PROCESS_INFORMATION> CreateProcessW(std::string_view application_name,
                                              const std::vector<std::string>& arguments,
                                              DWORD creation_flags, const STARTUPINFOW& startup) {
  std::string host;
  {
    sim::Session call = sim::BeginCall("CreateProcessW", application_name);
    if (call.error()) return {{}, call.error()};
    if (creation_flags & ~kKnownCreationFlags) return {{}, ERROR_INVALID_PARAMETER};
    auto exe = HostExecutable(call.machine(), application_name);
    if (!exe.ok()) return {{}, exe.error};
    host = std::move(exe.value);
  }
  sim::ReapStrayChildren();

  sim::SpawnPlan plan{.path = host, .argv = {std::string(application_name)}};
  plan.argv.insert(plan.argv.end(), arguments.begin(), arguments.end());
  StdSource sources[3];
  if (startup.dwFlags & STARTF_USESTDHANDLES) {
    const HANDLE handles[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; ++i) {
      if (DWORD err = OpenStdSource(handles[i], &sources[i])) return {{}, err};
      plan.std_fds[i] = sources[i].fd();
    }
  }
  sim::UniqueFd gate_parent, gate_child;
  if (creation_flags & CREATE_SUSPENDED) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      return {{}, sim::WinErrorFromErrno(errno)};
    }
    gate_parent = sim::UniqueFd(pair[0]);
    gate_child = sim::UniqueFd(pair[1]);
    plan.gate_fd = gate_child.get();
  }

  pid_t pid = sim::Spawn(plan);
  if (pid < 0) return {{}, sim::WinErrorFromErrno(-pid)};
  gate_child.reset();
  sim::UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    // Without it the child could not be waited for: it is ended at once.
    DWORD err = sim::WinErrorFromErrno(errno);
    ::kill(pid, SIGKILL);
    siginfo_t info;
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    return {{}, err};
  }
  {
    sim::Session s = sim::OpenSession();
    if (!s.error()) {
      std::string err =
          sim::RegisterProcess(s.machine(), static_cast<DWORD>(pid), GetCurrentProcessId(),
                               std::string(application_name), host);
      if (!err.empty()) std::fprintf(stderr, "vx sim: processes: %s\n", err.c_str());
    }
  }
  auto child = std::make_shared<sim::ChildProcess>(pid, std::move(pidfd), std::move(gate_parent),
                                                   std::string(application_name));
  PROCESS_INFORMATION info{.hProcess = sim::AddHandle(std::make_shared<sim::ProcessObject>(child)),
                           .hThread = sim::AddHandle(std::make_shared<sim::ThreadObject>(child)),
                           .dwProcessId = static_cast<DWORD>(pid),
                           .dwThreadId = static_cast<DWORD>(pid)};
  return {info, 0};
}

WinResult<DWORD> ResumeThread(HANDLE thread) {
  auto object = sim::FindHandleAs<sim::ThreadObject>(thread);
  sim::Session call = sim::BeginCall("ResumeThread", sim::FaultArgumentOf(object));
  if (call.error()) return {static_cast<DWORD>(-1), call.error()};
  if (!object) return {static_cast<DWORD>(-1), ERROR_INVALID_HANDLE};
  sim::ChildProcess& child = *object->child;
  std::lock_guard lock(child.mu);
  if (!child.gate.valid()) return {0, 0};
  const unsigned char go =
      child.job && child.job->kill_on_close() ? sim::kGateRunKilledWithParent : sim::kGateRun;
  // A child that died at its gate cannot read it; that is no error here.
  (void)::send(child.gate.get(), &go, 1, MSG_NOSIGNAL);
  child.gate.reset();
  return {1, 0};
}

}  // namespace vx::win
