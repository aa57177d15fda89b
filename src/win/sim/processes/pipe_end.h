// One end of an anonymous pipe in the handle table.
#pragma once

#include <span>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"
#include "win/types.h"

namespace vx::win::sim {

class PipeEnd : public KernelObject {
 public:
  PipeEnd(UniqueFd fd, bool read_end) : fd(std::move(fd)), read_end(read_end) {}
  const UniqueFd fd;
  const bool read_end;

  std::string FaultArgument() const override { return read_end ? "pipe read" : "pipe write"; }
};

// ReadFile on a pipe end: blocks without holding the machine lock, so the
// writer (another process of the machine) can go on with its calls.
WinResult<DWORD> ReadPipe(const PipeEnd& pipe, std::span<char> buffer);

}  // namespace vx::win::sim
