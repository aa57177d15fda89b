/*
 * Makes anonymous pipes from host pipes and reads from them. CreatePipe wraps each descriptor in a
 * PipeEnd that remembers its direction, and ReadPipe uses that to refuse the write end before it
 * blocks in the host's read.
 */
#include "win/pipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/session.h"
#include "win/sim/processes/pipe_end.h"

namespace vx::win {

DWORD CreatePipe(HANDLE* read_pipe, HANDLE* write_pipe) {
  sim::Session call = sim::BeginCall("CreatePipe", "");
  if (call.error()) return call.error();
  if (read_pipe == nullptr || write_pipe == nullptr) return ERROR_INVALID_PARAMETER;
  int fds[2];
  // Close-on-exec: a child gets a pipe end only as a standard handle.
  if (::pipe2(fds, O_CLOEXEC) != 0) return sim::WinErrorFromErrno(errno);
  *read_pipe = sim::AddHandle(std::make_shared<sim::PipeEnd>(sim::UniqueFd(fds[0]), true));
  *write_pipe = sim::AddHandle(std::make_shared<sim::PipeEnd>(sim::UniqueFd(fds[1]), false));
  return 0;
}

namespace sim {

WinResult<DWORD> ReadPipe(const PipeEnd& pipe, std::span<char> buffer) {
  {
    // The session ends with this block, before the read that may wait.
    Session call = BeginCall("ReadFile", pipe.FaultArgument());
    if (call.error()) return {0, call.error()};
  }
  if (!pipe.read_end) return {0, ERROR_ACCESS_DENIED};
  // Keeps the byte count well within a DWORD.
  std::size_t want = std::min<std::size_t>(buffer.size(), 0x7FFFFFFF);
  for (;;) {
    ssize_t n = ::read(pipe.fd.get(), buffer.data(), want);
    if (n > 0) return {static_cast<DWORD>(n), 0};
    // A read of 0 means the writers are gone only if bytes were asked for; an empty buffer also
    // gives 0 and counts as success.
    if (n == 0) return {0, want == 0 ? 0 : ERROR_BROKEN_PIPE};
    if (errno != EINTR) return {0, WinErrorFromErrno(errno)};
  }
}

}  // namespace sim
}  // namespace vx::win
