// The headless Wi-Fi mode as the program runs it: it needs a machine
// identifier, takes the instance guard, a connect that fails ends it with
// 1 and the error after the attempt's telemetry was flushed, and one that
// succeeds lasts for -duration.
#include <gtest/gtest.h>

#include <chrono>

#include "cmd/engine_program.h"
#include "devservice/service.h"
#include "support/connectable_pc.h"
#include "support/own_netns.h"
#include "support/sim_machine.h"
#include "vx-engine/single_instance.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/synch.h"
#include "winnet/adapter.h"

namespace vx::cmd {
namespace {

using testing::ProgramRun;

class WifiModeTest : public vx::testing::SimMachineTest {};

TEST_F(WifiModeTest, AFailedConnectIsFatalAfterItsTelemetry) {
  auto service = devservice::Service::Start();
  ASSERT_TRUE(service.ok()) << service.error().text();
  const std::vector<std::string> base = {"-wifi", "-server", (*service)->base_url()};

  ProgramRun unnamed = testing::RunEngineProgram(base);
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_EQ(unnamed.err, "[vx-engine] FATAL -wifi 需要 -machine <machineId>\n");

  std::vector<std::string> named = base;
  named.insert(named.end(), {"-machine", "m-0001", "-duration", "3s"});
  ProgramRun failed = testing::RunEngineProgram(named);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.err.starts_with("[vx-engine] FATAL ")) << failed.err;
  // A PC without Wi-Fi connects in gateway mode, whose preflight fails on
  // a PC without a LAN: that attempt ends as cancelled.
  bool terminal = false;
  for (const auto& r : (*service)->RequestsTo("/log/funnel")) {
    terminal = terminal || r.body.find("wifi_cancelled") != std::string::npos;
  }
  EXPECT_TRUE(terminal) << "the attempt's failure reached the service before the end";
}

// On a PC it connects on, in a network namespace of its own (the proxy
// engine's local API is 127.0.0.1:9090): connected at start, disconnected
// once the duration has passed, and ended with 0.
TEST_F(WifiModeTest, ConnectsAtStartAndDisconnectsWhenTheDurationHasPassed) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  auto pc = vx::testing::ConnectablePc::Start();
  ASSERT_TRUE(pc.ok()) << pc.error().text();
  const auto started = std::chrono::steady_clock::now();
  ProgramRun run = testing::RunEngineProgram(
      {"-wifi", "-machine", "m-0001", "-server", (*pc)->server(), "-duration", "3s"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const size_t connected = run.out.find("[engine] 已连接 ");
  const size_t down = run.out.find("[engine] 已断开");
  ASSERT_NE(connected, std::string::npos) << run.out;
  ASSERT_NE(down, std::string::npos) << run.out;
  EXPECT_LT(connected, down);
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
  EXPECT_EQ(run.err.find("FATAL"), std::string::npos) << run.err;
}

TEST_F(WifiModeTest, ASecondInstanceEndsWithZero) {
  win::HandleResult first = win::CreateMutexW(nullptr, true, "Global\\ZEDazodaRaVo_SingleInstance");
  ASSERT_NE(first.handle, nullptr);
  ProgramRun second = testing::RunEngineProgram({"-wifi", "-machine", "m-0001"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  auto boxes = win::sim::ShownMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::string(kAlreadyRunningText));
  EXPECT_EQ(boxes[0].caption, "Dove 助手");
  EXPECT_EQ(boxes[0].type, 64u);
}

}  // namespace
}  // namespace vx::cmd
