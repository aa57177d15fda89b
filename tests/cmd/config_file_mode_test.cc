// The configuration-file mode as the program runs it: the proxy engine on
// the file -c names until interrupted, its fixed start line whatever the
// file holds, and each refusal fatal with its step; the service's address
// is never checked.
#include <gtest/gtest.h>
#include <signal.h>

#include "cmd/engine_program.h"
#include "support/child_process.h"
#include "support/data_folder.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/synch.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;
using testing::ProgramRun;

constexpr const char* kConfig = "C:\\ProgramData\\VivuZaruvuVeDa\\engine.json";

class ConfigFileModeTest : public vx::testing::SimMachineTest {};

TEST_F(ConfigFileModeTest, EachStepThatFailsIsFatal) {
  struct Case {
    std::optional<std::string> document;  // nullopt: no file
    std::string fatal_start;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "read config: "},
      {"{ torn", "parse config: "},
      {R"({"outbounds": [{"type": "warp", "tag": "w"}]})", "parse config: "},
  };
  // Not the instance guard's to refuse: the mode takes none.
  win::HandleResult running =
      win::CreateMutexW(nullptr, true, "Global\\ZEDazodaRaVo_SingleInstance");
  ASSERT_NE(running.handle, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatal_start + c.document.value_or("(none)"));
    if (c.document) vx::testing::WriteRaw(kConfig, *c.document);
    ProgramRun run = testing::RunEngineProgram({"-c", kConfig, "-server", "::not a url"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("[vx-engine] FATAL " + c.fatal_start)) << run.err;
  }
}

TEST_F(ConfigFileModeTest, RunsTheFileUntilInterrupted) {
  const int api_port = testing::FreeLoopbackPort();
  vx::testing::WriteRaw(kConfig, R"({
      "outbounds": [{"type": "direct", "tag": "direct"}],
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:)" +
                                     std::to_string(api_port) + R"("}}})");
  vx::testing::RunningChild engine(testing::kMergedEngineChild, {"-c", kConfig},
                                   /*capture_output=*/true);
  EXPECT_EQ(engine.ReadLine(60s),
            "[vx-engine] started (1.9.12). mixed proxy on 127.0.0.1:2080, clash_api on "
            "127.0.0.1:9090");
  EXPECT_TRUE(vx::testing::LoopbackAccepts(static_cast<std::uint16_t>(api_port)))
      << "the file's own local API runs";
  ASSERT_EQ(::kill(engine.pid(), SIGTERM), 0);
  EXPECT_EQ(engine.ReadLine(60s), "[vx-engine] shutting down...");
  EXPECT_EQ(engine.ReadLine(60s), "[vx-engine] stopped.");
  EXPECT_EQ(engine.Wait(30s), 0);
  EXPECT_FALSE(vx::testing::LoopbackAccepts(static_cast<std::uint16_t>(api_port)));
}

}  // namespace
}  // namespace vx::cmd
