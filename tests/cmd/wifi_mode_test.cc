// The headless Wi-Fi mode as the program runs it: it needs a machine
// identifier, takes the instance guard, and a connect that fails ends it
// with 1 and the error after the attempt's telemetry was flushed.
#include <gtest/gtest.h>

#include "cmd/engine_program.h"
#include "devservice/service.h"
#include "support/sim_machine.h"
#include "vx-engine/single_instance.h"
#include "win/sim/desktop/message_box_testing.h"
#include "win/synch.h"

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
