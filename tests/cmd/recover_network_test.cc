// The engine program's offline recovery for the installer: exit 0 and its
// line when nothing is left, 1 and the failure when a step fails; no
// controller or reporter, so nothing of telemetry is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

inline constexpr const char* kGatewayRouterPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\gateway-router-state.json";

// Becomes the built engine program: execv replaces this process and keeps its descriptors, so the
// merged output still reaches the test. The return of 127 is reached only if execv fails.
VX_TEST_CHILD(recovering_engine) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  static const std::string program = std::string(VX_BUILD_DIR) + "/cmd/vx-engine/vx-helper-wifi";
  // These pointers borrow from program and args, which both stay alive until execv; the list must
  // end with a null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return 127;
}

struct EngineRun {
  int exit_code = -1;
  std::string line;
};

// Keeps only the first line of output, then waits for the exit code. A run that prints nothing
// gives an empty line.
EngineRun RunEngine(const std::vector<std::string>& args) {
  vx::testing::RunningChild engine("recovering_engine", args, /*capture_output=*/true);
  EXPECT_TRUE(engine.started());
  std::optional<std::string> first = engine.ReadLine(60s);
  EngineRun run{.exit_code = engine.Wait(60s), .line = first.value_or("")};
  return run;
}

class RecoverNetworkTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
};

TEST_F(RecoverNetworkTest, ACleanMachineIsVerifiedAndNothingIsWritten) {
  const EngineRun run = RunEngine({"-recover-network"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.line, "[vx-engine] offline recovery verified");
  EXPECT_EQ(vx::testing::DataFolderNames(), std::set<std::string>{});
}

// The torn state file makes the recovery step fail. It must still be there afterwards, and alone:
// the folder check catches both a deleted state file and any extra file.
TEST_F(RecoverNetworkTest, AFailingStepExitsWithOneAndNamesTheFailure) {
  vx::testing::WriteRaw(kGatewayRouterPath, "{ torn");
  const EngineRun run = RunEngine({"-recover-network"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.line.starts_with("[vx-engine] offline recovery failed: 恢复非热点转发状态失败: "))
      << run.line;
  EXPECT_EQ(vx::testing::DataFolderNames(), std::set<std::string>{"gateway-router-state.json"})
      << "no telemetry spool";
}

// The torn file acts as a tripwire: had the recovery run, the exit code would be 1, as in the test
// above. Exit 0 without the recovery's prefix shows that -v was answered first, although it comes
// second.
TEST_F(RecoverNetworkTest, TheVersionWinsOverTheRecovery) {
  vx::testing::WriteRaw(kGatewayRouterPath, "{ torn");
  const EngineRun run = RunEngine({"-recover-network", "-v"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.line.starts_with("[vx-engine]")) << run.line;
}

}  // namespace
}  // namespace vx::cmd
