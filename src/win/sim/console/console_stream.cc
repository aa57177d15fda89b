// The standard files and the console's output. A process of the machine
// writes through the host's descriptors 0 to 2, so setting a standard
// file puts the new file's descriptor in place.
#include "win/sim/console/console_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win/console.h"
#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/machine.h"
#include "win/sim/core/process_state.h"
#include "win/sim/core/session.h"
#include "win/sim/files/file_object.h"
#include "win/sim/processes/pipe_end.h"

namespace vx::win {
namespace sim {
namespace {

struct StdHandles {
  std::mutex mu;
  std::map<DWORD, HANDLE> set;  // made on the first ask, or set
};

StdHandles& TheStdHandles() {
  static StdHandles* handles = new StdHandles;  // used by threads that outlive statics
  return *handles;
}

void ForgetStdHandles() {
  StdHandles& h = TheStdHandles();
  std::lock_guard lock(h.mu);
  h.set.clear();
}
const ForgetsProcessState kForgetStdHandles(&ForgetStdHandles);

// The host descriptor a standard file is written through.
int DescriptorOf(DWORD which) {
  if (which == STD_INPUT_HANDLE) return STDIN_FILENO;
  if (which == STD_OUTPUT_HANDLE) return STDOUT_FILENO;
  if (which == STD_ERROR_HANDLE) return STDERR_FILENO;
  return -1;
}

// A declared fault of the call, when the process runs on a machine: the
// standard files are the process's own and need none (a program asked
// its version runs without one).
DWORD DeclaredFault(std::string_view function, std::string_view argument) {
  if (MachineDirFromEnvironment().empty()) return 0;
  return BeginCall(function, argument).error();
}

const char* NameOf(DWORD which) {
  if (which == STD_INPUT_HANDLE) return "stdin";
  return which == STD_OUTPUT_HANDLE ? "stdout" : "stderr";
}

// The descriptor of a file-like object: a standard file, an open file or
// a pipe end; -1 for anything else.
int FileDescriptor(HANDLE handle) {
  auto object = FindHandle(handle);
  if (auto stream = std::dynamic_pointer_cast<ConsoleStream>(object)) return stream->fd.get();
  if (auto file = std::dynamic_pointer_cast<FileObject>(object)) return file->fd.get();
  if (auto pipe = std::dynamic_pointer_cast<PipeEnd>(object)) return pipe->fd.get();
  return -1;
}

}  // namespace

bool IsConsoleOutputName(std::string_view path) {
  if (path.size() != 7) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(path[i])) != "CONOUT$"[i]) return false;
  }
  return true;
}

WinResult<HANDLE> OpenConsoleOutput() {
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return {nullptr, errno == EBADF ? ERROR_INVALID_HANDLE : WinErrorFromErrno(errno)};
  return {AddHandle(std::make_shared<ConsoleStream>(UniqueFd(fd), "CONOUT$")), 0};
}

}  // namespace sim

WinResult<HANDLE> GetStdHandle(DWORD which) {
  const int host = sim::DescriptorOf(which);
  if (DWORD err = sim::DeclaredFault("GetStdHandle", host < 0 ? "" : sim::NameOf(which))) {
    return {INVALID_HANDLE_VALUE, err};
  }
  if (host < 0) return {INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER};
  sim::StdHandles& h = sim::TheStdHandles();
  std::lock_guard lock(h.mu);
  if (auto it = h.set.find(which); it != h.set.end()) return {it->second, 0};
  // A process started without the file has none.
  const int fd = ::fcntl(host, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return {nullptr, 0};
  HANDLE made =
      sim::AddHandle(std::make_shared<sim::ConsoleStream>(sim::UniqueFd(fd), sim::NameOf(which)));
  h.set[which] = made;
  return {made, 0};
}

DWORD SetStdHandle(DWORD which, HANDLE handle) {
  const int host = sim::DescriptorOf(which);
  if (DWORD err = sim::DeclaredFault("SetStdHandle", host < 0 ? "" : sim::NameOf(which))) {
    return err;
  }
  if (host < 0) return ERROR_INVALID_PARAMETER;
  const int fd = sim::FileDescriptor(handle);
  if (fd < 0) return ERROR_INVALID_HANDLE;
  if (::dup2(fd, host) < 0) return sim::WinErrorFromErrno(errno);
  sim::StdHandles& h = sim::TheStdHandles();
  std::lock_guard lock(h.mu);
  h.set[which] = handle;
  return 0;
}

WinResult<DWORD> GetFileType(HANDLE handle) {
  auto object = sim::FindHandle(handle);
  if (DWORD err = sim::DeclaredFault("GetFileType", sim::FaultArgumentOf(object))) {
    return {FILE_TYPE_UNKNOWN, err};
  }
  const int fd = sim::FileDescriptor(handle);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return {FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE};
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {FILE_TYPE_DISK, 0};
  if (S_ISCHR(st.st_mode)) return {FILE_TYPE_CHAR, 0};
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return {FILE_TYPE_PIPE, 0};
  return {FILE_TYPE_UNKNOWN, 0};
}

DWORD AttachConsole(DWORD pid) {
  // The programs here run in their starter's terminal: its console is
  // the one they already write to.
  return sim::DeclaredFault("AttachConsole", std::to_string(pid));
}

}  // namespace vx::win
