// A gateway bring-up killed after each journaled step of the router's
// enable, in a child process, and the recovery of a new process: the
// settings come back to how they were and the journal waits for the TUN
// cleanup.
#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.h"
#include "win/sim/core/testing.h"
#include "winnet/gateway/gateway_router_fixture.h"

namespace vx::winnet::testing {
namespace {

namespace sim = win::sim;

// The preflight, then the enable; killed by the test at a held call, or
// by itself once the enable is done. Exit codes name the step that failed.
VX_TEST_CHILD(gateway_bring_up) {
  WinManager manager;
  GatewayPreflightOutcome preflight = manager.GatewayPreflightContext(Context::Background());
  if (preflight.error) return 3;
  if (manager.EnableGatewayRouterContext(Context::Background(), preflight.preflight, kGatewayTun)) {
    return 4;
  }
  if (!args.empty() && args[0] == "die") std::raise(SIGKILL);
  return 0;
}

struct Case {
  const char* name;
  // The call the child is killed in (every step before it done); none:
  // it dies once the enable is done.
  const char* held_call = "";
  std::string argument;
  int pass = 0;  // calls of it let through first
};

class GatewayRouterCrashRecoveryTest : public GatewayRouterTest,
                                       public ::testing::WithParamInterface<Case> {};

TEST_P(GatewayRouterCrashRecoveryTest, ANewProcessUndoesWhatTheKilledEnableDid) {
  const Case& c = GetParam();
  ApplyGatewaySettings({.physical_forward = false, .tun_automatic = false, .tun_metric = 9});
  const GatewaySettings before = ReadGatewaySettings();
  const bool held = *c.held_call != '\0';
  if (held) {
    if (c.pass > 0) {
      sim::InjectFault({.function = c.held_call, .argument = c.argument, .count = c.pass});
    }
    sim::InjectFault({.function = c.held_call, .argument = c.argument, .hold = true});
  }
  {
    vx::testing::RunningChild child("gateway_bring_up", {held ? "" : "die"});
    ASSERT_TRUE(child.started());
    if (held) {
      ASSERT_TRUE(sim::WaitForHeldCalls(c.held_call, 1, std::chrono::seconds(60)));
      EXPECT_EQ(child.Kill(), -SIGKILL);
    } else {
      EXPECT_EQ(child.Wait(), -SIGKILL);
    }
  }
  sim::ClearFaults();
  sim::ResetProcessState();
  EXPECT_EQ(GatewayJournalStage(), "prepared");

  WinManager manager;
  Error err = manager.RecoverGatewayRouter();
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(ReadGatewaySettings(), before);
  EXPECT_EQ(GatewayJournalStage(), "tun_cleanup_pending");
}

INSTANTIATE_TEST_SUITE_P(EveryJournaledStep, GatewayRouterCrashRecoveryTest,
                         ::testing::Values(Case{.name = "Journaled",
                                                .held_call = "RegSetValueExW",
                                                .argument = "IPEnableRouter"},
                                           Case{.name = "RoutingSwitchedOn",
                                                .held_call = "SetIpInterfaceEntry",
                                                .argument = std::to_string(kPhysical)},
                                           Case{.name = "PhysicalForwarding",
                                                .held_call = "SetIpInterfaceEntry",
                                                .argument = std::to_string(kGatewayTun)},
                                           Case{.name = "TunForwarding",
                                                .held_call = "SetIpInterfaceEntry",
                                                .argument = std::to_string(kGatewayTun),
                                                .pass = 1},
                                           Case{.name = "Enabled"}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vx::winnet::testing
