// The engine program started with a command line it must refuse: its exit
// code and the first line it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_services.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

// The engine with its standard error on the standard output the test reads.
VX_TEST_CHILD(engine_program) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  static const std::string program = std::string(VX_BUILD_DIR) + "/cmd/vx-engine/vx-helper-wifi";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return 127;
}

struct ProgramCase {
  std::vector<std::string> args;
  int exit_code;
  std::string first_line;  // "": the version, whatever it is
};

void ExpectProgram(const ProgramCase& c) {
  std::string line;
  for (const auto& a : c.args) line += a + " ";
  SCOPED_TRACE(line);
  vx::testing::RunningChild engine("engine_program", c.args, /*capture_output=*/true);
  ASSERT_TRUE(engine.started());
  std::optional<std::string> first = engine.ReadLine(30s);
  EXPECT_EQ(engine.Wait(30s), c.exit_code);
  ASSERT_TRUE(first.has_value());
  if (c.first_line.empty()) {
    EXPECT_FALSE(first->starts_with("invalid")) << *first;
  } else {
    EXPECT_EQ(*first, c.first_line);
  }
}

TEST(EngineCommandLineTest, ADurationThatDoesNotFitEndsTheProgramAsAnyUnreadableFlag) {
  const std::vector<ProgramCase> cases = {
      {{"-sync-every", "2562047h", "-v"}, 0, ""},
      {{"-ureport-every=9223372036854ms", "-v"}, 0, ""},
      {{"-sync-every", "2562048h", "-v"},
       2,
       "invalid value \"2562048h\" for flag -sync-every: time: invalid duration \"2562048h\""},
      {{"-ureport-every=9223372036855ms", "-v"},
       2,
       "invalid value \"9223372036855ms\" for flag -ureport-every: time: invalid duration "
       "\"9223372036855ms\""},
      {{"-sync-every", "1e3s", "-v"},
       2,
       "invalid value \"1e3s\" for flag -sync-every: time: invalid duration \"1e3s\""},
  };
  for (const ProgramCase& c : cases) ExpectProgram(c);
}

// The engine would run whatever configuration it fetched: a path that names
// another machine ends the program before a connection is made.
TEST(EngineCommandLineTest, AConfigurationPathNamingAnotherHostIsFatalBeforeAnyFetch) {
  vx::testing::TcpEcho other("127.0.0.2");
  ASSERT_NE(other.port(), 0);
  const std::string there = "127.0.0.2:" + std::to_string(other.port());
  const std::string fatal = "[vx-engine] FATAL -config-path: 接口路径必须是以 / 开头的纯路径";
  const std::vector<ProgramCase> cases = {
      {{"-run", "-machine", "m-1", "-server", "http://127.0.0.1:1", "-config-path",
        "@" + there + "/config/engine"},
       1,
       fatal},
      {{"-run", "-machine", "m-1", "-server", "http://127.0.0.1:1", "-config-path=//" + there},
       1,
       fatal},
  };
  for (const ProgramCase& c : cases) ExpectProgram(c);
  EXPECT_EQ(other.accepted(), 0);
}

}  // namespace
}  // namespace vx::cmd
