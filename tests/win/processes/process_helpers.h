// Children of this test binary started through the process calls, and
// what they print.
#pragma once

#include <string>
#include <vector>

#include "win/handles.h"
#include "win/process.h"

namespace vx::win::testing {

struct StartedChild {
  DWORD error = 0;  // of the start; nothing else is set when it failed
  UniqueHandle process;
  UniqueHandle thread;
  UniqueHandle output;  // the read end of its standard output, when captured
  DWORD pid = 0;
};

// This binary as the test child `name` (VX_TEST_CHILD) with `args`,
// hidden, with `flags`; its standard output goes to a pipe when `capture`.
StartedChild StartTestChild(const std::string& name, const std::vector<std::string>& args,
                            DWORD flags, bool capture = true);

// Everything up to the end of the pipe; "<error N>" for another failure.
std::string ReadToEnd(HANDLE read_end);

// One line of it, without the line feed (the child keeps running).
std::string ReadLine(HANDLE read_end);

// Waits without a limit and gives the exit code.
DWORD WaitForExitCode(HANDLE process);

}  // namespace vx::win::testing
