// The engine program run as a child process of the test, its standard
// output and standard error kept apart.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vx::cmd::testing {

struct ProgramRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs this build's engine program with `args` until it ends (killed
// after `deadline`: the exit code says so).
ProgramRun RunEngineProgram(const std::vector<std::string>& args,
                            std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The program's path in this build.
const std::string& EngineProgramPath();

// The child entry that runs the program with `args` (after the name) and
// its standard error on its standard output: for RunningChild, whose
// output a test reads line by line.
inline constexpr const char* kMergedEngineChild = "engine_program_merged";

// A free port of 127.0.0.1 (free when asked: another may take it).
int FreeLoopbackPort();

}  // namespace vx::cmd::testing
