// The shell's associations for tests: which program opens web links, and
// what every ShellExecuteW call of any process asked for, kept in
// <machine>/shell.json.
//
// Faults (testing.h) match ShellExecuteW by its file.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

// The default browser: a program (a machine path, or a host path for a
// program outside the machine's drives) started with `arguments` and then
// the URL.
struct BrowserCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Makes `browser` the machine's default browser (an empty program: none).
DWORD SetDefaultBrowser(const BrowserCommand& browser);

struct ShellExecution {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
  DWORD error = 0;       // what the call returned
  DWORD process_id = 0;  // of the program it started, 0 for none
};

// Every call in order, the failed ones too.
std::vector<ShellExecution> ShellExecutions();

}  // namespace vx::win::sim
