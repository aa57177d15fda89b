// The installer's command line: which mode each argument vector runs, and
// which ones end as command-line errors.
#include "vx-setup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::setup {
namespace {

// The defaults are what a vector must yield for a field it does not mention: the loop compares all
// five results in each case, so {"/S"} also proves that both folders stay empty and the process id
// stays 0.
struct ModeCase {
  std::vector<std::string> args;
  SetupMode mode;
  bool silent = false;
  std::string verify_dir;
  std::string cleanup_dir;
  win::DWORD pid = 0;
};

TEST(SetupCommandLineTest, EachArgumentVectorRunsItsMode) {
  const std::vector<ModeCase> cases = {
      {.args = {}, .mode = SetupMode::kInstall},
      {.args = {"/S"}, .mode = SetupMode::kInstall, .silent = true},
      {.args = {"-silent", "-uninstall"}, .mode = SetupMode::kUninstall, .silent = true},
      {.args = {"/uninstall", "/silent"}, .mode = SetupMode::kUninstall, .silent = true},
      // Twice is still one mode.
      {.args = {"-uninstall", "-uninstall"}, .mode = SetupMode::kUninstall},
      {.args = {"-v-build"}, .mode = SetupMode::kBuildInfo},
      {.args = {"-verify-extract", "C:\\out"},
       .mode = SetupMode::kVerifyExtract,
       .verify_dir = "C:\\out"},
      // An operand is taken as it is, even when it looks like an option.
      {.args = {"-verify-extract", "-uninstall"},
       .mode = SetupMode::kVerifyExtract,
       .verify_dir = "-uninstall"},
      // An empty folder is no folder: with no other mode it installs.
      {.args = {"-verify-extract", ""}, .mode = SetupMode::kInstall},
      {.args = {"-verify-extract", "", "-uninstall"}, .mode = SetupMode::kUninstall},
      {.args = {"-cleanup-install", "C:\\p", "4242"},
       .mode = SetupMode::kCleanup,
       .cleanup_dir = "C:\\p",
       .pid = 4242},
      {.args = {"-cleanup-install", "C:\\p", "4294967295", "/S"},
       .mode = SetupMode::kCleanup,
       .silent = true,
       .cleanup_dir = "C:\\p",
       .pid = 4294967295u},
      {.args = {"-cleanup-install", "", "7"}, .mode = SetupMode::kInstall, .pid = 7},
      // Matched exactly, case included; what is unknown is ignored.
      {.args = {"/s", "-Uninstall", "--uninstall", "-V-BUILD", "extra"},
       .mode = SetupMode::kInstall},
  };
  for (const ModeCase& c : cases) {
    // The cases have no names, so the trace prints the vector that failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto got = ParseSetupCommand(c.args);
    // A refused vector has no command to read below, so the test stops here with the parser's
    // message.
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->mode, c.mode);
    EXPECT_EQ(got->silent, c.silent);
    EXPECT_EQ(got->verify_dir, c.verify_dir);
    EXPECT_EQ(got->cleanup_dir, c.cleanup_dir);
    // The id is kept even where the folder beside it is empty: {"-cleanup-install", "", "7"}
    // installs, yet still reports 7.
    EXPECT_EQ(got->cleanup_pid, c.pid);
  }
}

TEST(SetupCommandLineTest, MissingOperandsBadProcessIdsAndConflictingModesAreErrors) {
  // Three groups: operands missing at the end of the vector, process ids outside 1 to 4294967295
  // or not made of digits alone, and two different modes in one vector. 4294967295 passes in the
  // test above and 4294967296, one more than 32 bits hold, is refused here. Signs are refused too,
  // so "+5" is no way to write 5.
  const std::vector<std::vector<std::string>> cases = {
      {"-verify-extract"},
      {"-cleanup-install"},
      {"-cleanup-install", "C:\\p"},
      {"/S", "-cleanup-install", "C:\\p", "0"},
      {"-cleanup-install", "C:\\p", "4294967296"},
      {"-cleanup-install", "C:\\p", "99999999999"},
      {"-cleanup-install", "C:\\p", "12a"},
      {"-cleanup-install", "C:\\p", "-5"},
      {"-cleanup-install", "C:\\p", "+5"},
      {"-cleanup-install", "C:\\p", ""},
      {"-uninstall", "-v-build"},
      {"-uninstall", "-verify-extract", "C:\\out"},
      {"-v-build", "-cleanup-install", "C:\\p", "5"},
      {"-verify-extract", "C:\\out", "-cleanup-install", "C:\\p", "5"},
  };
  for (const auto& args : cases) {
    auto got = ParseSetupCommand(args);
    // EXPECT lets the remaining vectors run after a failure. What is checked is the refusal, not
    // its wording, so messages can change freely.
    EXPECT_FALSE(got.ok()) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace vx::setup
