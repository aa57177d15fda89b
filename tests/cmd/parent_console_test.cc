// The program's console lines when it started without usable standard
// files: where standard error cannot be asked what it is, the program
// attaches to its parent's console and writes there (here the console is
// its own output); an attach or a console that fails leaves the file as
// it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/engine_program.h"
#include "support/sim_machine.h"
#include "win/errors.h"

namespace vx::cmd {
namespace {

using testing::ProgramRun;

class ParentConsoleTest : public vx::testing::SimMachineTest {};

TEST_F(ParentConsoleTest, AnUnusableStandardErrorGoesToTheParentsConsole) {
  const win::sim::Fault unusable{
      .function = "GetFileType", .argument = "stderr", .error = win::ERROR_INVALID_HANDLE};
  struct Case {
    const char* name;
    std::vector<win::sim::Fault> faults;
    bool on_console;  // else standard error as it was
  };
  const std::vector<Case> cases = {
      {"usable", {}, false},
      {"not usable", {unusable}, true},
      {"no console to attach to",
       {unusable, {.function = "AttachConsole", .error = win::ERROR_INVALID_HANDLE}},
       false},
      {"the console not opened",
       {unusable,
        {.function = "CreateFileW", .argument = "CONOUT$", .error = win::ERROR_ACCESS_DENIED}},
       false},
  };
  const std::string refusal = "flag provided but not defined: -x\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : c.faults) win::sim::InjectFault(f);
    ProgramRun run = testing::RunEngineProgram({"-x"});
    win::sim::ClearFaults();
    EXPECT_EQ(run.exit_code, 2);
    const std::string& console = c.on_console ? run.out : run.err;
    const std::string& other = c.on_console ? run.err : run.out;
    EXPECT_TRUE(console.starts_with(refusal)) << console;
    EXPECT_NE(console.find("usage: vx-helper-wifi"), std::string::npos);
    EXPECT_EQ(other, "");
  }
}

}  // namespace
}  // namespace vx::cmd
