// The run mode as the program runs it: connected through the PC's proxy
// peer, the interrupt and the terminate signal each bring the tunnel down
// and end it with 0.
#include <gtest/gtest.h>
#include <signal.h>

#include "cmd/engine_program.h"
#include "support/child_process.h"
#include "support/connectable_pc.h"
#include "support/own_netns.h"
#include "support/sim_machine.h"
#include "winnet/adapter.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

TEST(RunModeTest, AnInterruptOrATerminateSignalDisconnectsAndEndsWithZero) {
  if (vx::testing::RerunInOwnNetworkNamespace()) return;
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    vx::testing::ScopedSimMachine machine;
    auto pc = vx::testing::ConnectablePc::Start();
    ASSERT_TRUE(pc.ok()) << pc.error().text();
    vx::testing::RunningChild engine(testing::kMergedEngineChild,
                                     {"-run", "-machine", "m-0001", "-server", (*pc)->server()},
                                     /*capture_output=*/true);
    bool connected = false;
    while (!connected) {
      auto line = engine.ReadLine(120s);
      if (!line) break;
      connected = line->starts_with("[engine] 已连接 ");
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(winnet::FindAdapter("vudud").ok());
    ASSERT_EQ(::kill(engine.pid(), signal), 0);
    bool down = false;
    while (auto line = engine.ReadLine(60s)) down = down || *line == "[engine] 已断开";
    EXPECT_EQ(engine.Wait(60s), 0);
    EXPECT_TRUE(down);
    EXPECT_FALSE(winnet::FindAdapter("vudud").ok());
  }
}

}  // namespace
}  // namespace vx::cmd
