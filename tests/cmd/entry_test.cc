// The program's command line end to end: what each argument vector prints
// on which output and the code it ends with, before any mode runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmd/engine_program.h"

namespace vx::cmd {
namespace {

using testing::ProgramRun;
using testing::RunEngineProgram;

struct EntryCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;  // exactly; "<build>" for the provenance line
  std::string err;  // exactly; "<usage>" for the usage alone, "x<usage>" for x then it
};

void ExpectEntry(const EntryCase& c) {
  std::string line;
  for (const auto& a : c.args) line += a + " ";
  SCOPED_TRACE(line);
  ProgramRun run = RunEngineProgram(c.args);
  EXPECT_EQ(run.exit_code, c.exit_code);
  if (c.out == "<build>") {
    // Its fields are proven on their own (build_info_test.cc).
    EXPECT_TRUE(run.out.starts_with("version=1.9.12 commit=")) << run.out;
    EXPECT_NE(run.out.find(" metadata=vx-app-build|version=1.9.12|commit="), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\n"));
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
  } else {
    EXPECT_EQ(run.out, c.out);
  }
  const size_t usage = c.err.find("<usage>");
  if (usage == std::string::npos) {
    EXPECT_EQ(run.err, c.err);
  } else {
    EXPECT_TRUE(run.err.starts_with(c.err.substr(0, usage) + "usage: vx-helper-wifi")) << run.err;
    EXPECT_NE(run.err.find("\n  -recover-network\n"), std::string::npos) << run.err;
  }
}

TEST(EntryTest, ShortcutsHelpAndUnreadableCommandLines) {
  const std::vector<EntryCase> cases = {
      {{"-v"}, 0, "1.9.12\n", ""},
      {{"-v", "-recover-network"}, 0, "1.9.12\n", ""},
      {{"-v-build"}, 0, "<build>", ""},
      {{"-v-build", "-credentials-file", "C:\\absent.json"}, 0, "<build>", ""},
      {{"-h"}, 0, "", "<usage>"},
      {{"--help", "-x"}, 0, "", "<usage>"},
      {{"-x"}, 2, "", "flag provided but not defined: -x\n<usage>"},
      {{"-serve", "-machine"}, 2, "", "flag needs an argument: -machine\n<usage>"},
      {{"-duration", "5"},
       2,
       "",
       "invalid value \"5\" for flag -duration: time: invalid duration \"5\"\n<usage>"},
  };
  for (const EntryCase& c : cases) ExpectEntry(c);
}

// Each mode that talks to the service checks its base URL first and then
// its own needs; each refusal is fatal with 1 and nothing on the output.
TEST(EntryTest, ModesRefuseWhatTheyCannotRunWith) {
  const std::string fatal = "[vx-engine] FATAL ";
  const std::vector<EntryCase> cases = {
      {{"-serve"}, 1, "", fatal + "-serve 需要 -machine <machineId>\n"},
      {{"-run"}, 1, "", fatal + "-run 需要 -machine <machineId>\n"},
      {{"-serve", "-machine", "m-1", "-server", "http://service.example"},
       1,
       "",
       fatal + "控制面必须使用 HTTPS（仅 localhost 测试允许 HTTP）\n"},
      {{"-serve", "-machine", "m-1", "-config-path", "//elsewhere/x"},
       1,
       "",
       fatal + "-config-path: 接口路径必须是以 / 开头的纯路径\n"},
  };
  for (const EntryCase& c : cases) ExpectEntry(c);
}

}  // namespace
}  // namespace vx::cmd
