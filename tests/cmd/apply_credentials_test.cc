// The program's credentials step: a valid file stands in for the flags it
// names and is gone afterwards; a refused one ends the program with the
// fatal line and 1 before any mode runs.
#include <gtest/gtest.h>

#include <string>

#include "cmd/engine_program.h"
#include "support/sim_machine.h"
#include "win/file_helpers.h"
#include "win/files.h"
#include "win/synch.h"

namespace vx::cmd {
namespace {

using testing::ProgramRun;
using testing::RunEngineProgram;

constexpr const char* kFolder = "C:\\ProgramData\\creds";
constexpr const char* kFile = "C:\\ProgramData\\creds\\engine.json";
constexpr const char* kFileSddl = "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";
const std::string kRejected = "[vx-engine] FATAL credentials file rejected: ";

class ApplyCredentialsTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(win::CreateDirectoryW(kFolder), 0u);
    ASSERT_EQ(win::sim::ForceSecurity(kFolder, "O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), 0u);
  }
  static void Plant(std::string_view content, const char* sddl = kFileSddl) {
    ASSERT_EQ(win::testing::WriteText(kFile, content), 0u);
    ASSERT_EQ(win::sim::ForceSecurity(kFile, sddl), 0u);
  }
  static bool Exists() { return win::GetFileAttributesW(kFile).ok(); }
};

// Headless Wi-Fi mode needs a machine identifier (without one it is fatal)
// before it takes the instance guard; held here, the guard ends the program
// with 0 at once.
TEST_F(ApplyCredentialsTest, TheFilesMachineIdentifierServesTheModeAndTheFileIsGone) {
  win::HandleResult guard = win::CreateMutexW(nullptr, true, "Global\\ZEDazodaRaVo_SingleInstance");
  ASSERT_NE(guard.handle, nullptr);
  Plant(R"({"machineId":"m-from-file","ssid":"quest-2","password":"p4ssw0rd"})");
  ProgramRun with = RunEngineProgram({"-wifi", "-credentials-file", kFile});
  EXPECT_EQ(with.exit_code, 0) << with.err;
  EXPECT_EQ(with.err, "");
  EXPECT_FALSE(Exists());
}

TEST_F(ApplyCredentialsTest, ARefusedFileIsFatal) {
  struct Case {
    const char* name;
    std::string content;
    const char* sddl;
    std::vector<std::string> args;
    std::string refusal;
    bool left;
  };
  const Case cases[] = {
      {"a conflict, after the deletion",
       R"({"machineId":"m-from-file"})",
       kFileSddl,
       {"-wifi", "-machine", "m-flag"},
       "credentials machineId conflicts with plaintext -machine",
       false},
      {"a list others could have written",
       R"({"machineId":"m-from-file"})",
       "O:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)",
       {"-wifi"},
       "consume credentials file: credentials file DACL must contain only SYSTEM and "
       "Administrators full-control entries",
       true},
      {"in config-file mode too",
       "{}",
       kFileSddl,
       {"-c", "C:\\absent.json"},
       "credentials JSON must contain machineId, ssid, or password",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(c.content, c.sddl);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-credentials-file", kFile});
    ProgramRun run = RunEngineProgram(args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kRejected + c.refusal + "\n");
    EXPECT_EQ(Exists(), c.left);
  }
}

}  // namespace
}  // namespace vx::cmd
