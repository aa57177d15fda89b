/*
 * Runs the engine program's recovery in a test child that replaces itself with that program, then
 * collects its output line by line and its exit code.
 */
#include "recover_network.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "support/child_process.h"

namespace vx::wifi::e2e {
namespace {

using namespace std::chrono_literals;

}  // namespace

// The program itself, its standard error with its output.
VX_TEST_CHILD(e2e_recover_network) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  static const char* program = VX_ENGINE_PROGRAM;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("-recover-network"), nullptr};
  ::execv(program, argv);
  // Reached only if execv fails, since a successful call never returns here.
  return 127;
}

RecoveryRun RunRecoverNetwork() {
  vx::testing::RunningChild run("e2e_recover_network", {}, /*capture_output=*/true);
  RecoveryRun out;
  while (std::optional<std::string> line = run.ReadLine(90s)) out.output += *line + "\n";
  out.exit_code = run.Wait(90s);
  return out;
}

}  // namespace vx::wifi::e2e
