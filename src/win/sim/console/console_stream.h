// A console's output, or a standard file, in the handle table.
#pragma once

#include <string>
#include <string_view>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"
#include "win/types.h"

namespace vx::win::sim {

class ConsoleStream : public KernelObject {
 public:
  ConsoleStream(UniqueFd fd, std::string name) : fd(std::move(fd)), name(std::move(name)) {}
  const UniqueFd fd;
  const std::string name;  // "stdout", "stderr", "stdin" or "CONOUT$"

  std::string FaultArgument() const override { return name; }
};

// Whether CreateFileW's `path` names the console's output.
bool IsConsoleOutputName(std::string_view path);
// The console's output: here the process's own standard output.
WinResult<HANDLE> OpenConsoleOutput();

}  // namespace vx::win::sim
