// The installer program itself: its exit codes over argument vectors, its
// provenance line, and the payload it writes out byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_fixture.h"
#include "support/netns.h"
#include "support/sim_machine.h"
#include "win/sim/core/testing.h"

namespace vx::setup {
namespace {

// Puts the installer's path in front of `args`, as the command to run, and returns the exit code.
int RunSetupProgram(std::vector<std::string> args, std::string* output = nullptr) {
  args.insert(args.begin(), VX_SETUP_PROGRAM);
  return vx::testing::RunCommand(args, output);
}

using SetupProgramTest = vx::testing::SimMachineTest;

TEST_F(SetupProgramTest, CommandLineErrorsEndWithTwoAndTheProvenanceLineWithZero) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  // The provenance flag wins over "/S" before it and an unknown word after it, but not over
  // "-uninstall". The cleanup needs a process id that is a number from 1 up to what 32 bits hold:
  // 4294967296 is 2^32, one too many.
  const Case cases[] = {
      {{"-v-build"}, 0},
      {{"/S", "-v-build", "unknown"}, 0},
      {{"-uninstall", "-v-build"}, 2},
      {{"-verify-extract"}, 2},
      {{"-cleanup-install", "C:\\Program Files\\VivuZaruvuVeDa", "0"}, 2},
      {{"-cleanup-install", "C:\\Program Files\\VivuZaruvuVeDa", "4294967296"}, 2},
      {{"-cleanup-install", "C:\\Program Files\\VivuZaruvuVeDa", "pid"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunSetupProgram(c.args), c.exit_code) << ::testing::PrintToString(c.args);
  }
  std::string line;
  ASSERT_EQ(RunSetupProgram({"-v-build"}, &line), 0);
  EXPECT_TRUE(line.starts_with("app_version=1.9.12 display_version=1.9.12 commit=")) << line;
  // The version stands in the line a second time, inside the metadata field. The value after
  // `commit=` is not compared in either place.
  EXPECT_NE(line.find(" metadata=vx-setup-build|appVersion=1.9.12|DisplayVersion=1.9.12|commit="),
            std::string::npos)
      << line;
  EXPECT_TRUE(line.ends_with("\n"));
}

TEST_F(SetupProgramTest, VerifyExtractWritesTheStrippedEngineIntoANewFolder) {
  ASSERT_EQ(RunSetupProgram({"-verify-extract", "C:\\Users\\vx\\out\\deep"}), 0);
  // HostPath turns the machine's path into the host's, which HostFileBytes needs.
  std::string written =
      HostFileBytes(win::sim::HostPath("C:\\Users\\vx\\out\\deep\\vx-helper-wifi.exe"));
  std::string payload = HostFileBytes(VX_SETUP_PAYLOAD_ENGINE);
  // HostFileBytes gives an empty string for a file it cannot open, so without this check two
  // unreadable files would compare as equal.
  ASSERT_FALSE(payload.empty());
  // Compared as a plain bool so that a failure prints the two sizes and not the bytes of both
  // programs.
  EXPECT_TRUE(written == payload) << written.size() << " bytes written, " << payload.size()
                                  << " in the payload";
  // A folder that cannot be made fails the verify with 2.
  EXPECT_EQ(RunSetupProgram({"-verify-extract", "Q:\\nowhere"}), 2);
}

TEST_F(SetupProgramTest, TheRunScriptRunsTheInstallerFromThePcsDownloadsFolder) {
  ::setenv("VX_RUN_BUILD", VX_BUILD_DIR, 1);
  std::string line;
  // The script finds the build through VX_RUN_BUILD, which is set for this one call and cleared
  // before the checks, so a failed check cannot leave it behind for later tests.
  int rc = vx::testing::RunCommand({"bash", VX_RUN_SCRIPT, "-setup", "-v-build"}, &line);
  ::unsetenv("VX_RUN_BUILD");
  EXPECT_EQ(rc, 0) << line;
  EXPECT_TRUE(line.starts_with("app_version=1.9.12 ")) << line;
  // The copy it ran is the built installer.
  EXPECT_TRUE(HostFileBytes(win::sim::HostPath("C:\\Users\\vx\\Downloads\\vx-setup.exe")) ==
              HostFileBytes(VX_SETUP_PROGRAM));
}

}  // namespace
}  // namespace vx::setup
