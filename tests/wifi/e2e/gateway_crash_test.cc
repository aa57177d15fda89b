// A gateway connect killed where it has changed the PC: with its pins in
// place, with the engine's TUN up, with forwarding on, inside the
// forwarding change, and once on. The program's offline recovery, run as
// the installer runs it, leaves the PC as it was, and it connects again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "recover_network.h"
#include "win/sim/core/testing.h"

namespace vx::wifi::e2e {
namespace {

using ::testing::HasSubstr;

class GatewayCrashTest : public E2eTest {};

TEST_F(GatewayCrashTest, AKilledConnectIsUndoneByTheOfflineRecovery) {
  struct Case {
    const char* name;
    const char* hold_step;  // the attempt is held as this step is set
    win::sim::Fault held;   // or inside this call
  };
  const Case cases[] = {
      {"pins in place", "dataplane", {}},
      {"the engine's TUN up", "tun_up", {}},
      {"forwarding on", "node_ready", {}},
      {"inside the forwarding change",
       "",
       {.function = "SetIpInterfaceEntry",
        .argument = std::to_string(pc_.ethernet.index),
        .hold = true}},
      {"on", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControllerChild child(world_, {.hold_step = c.hold_step});
    ASSERT_TRUE(child.started());
    if (!c.held.function.empty()) win::sim::InjectFault(c.held);
    if (*c.hold_step != '\0') {
      child.StartUp("gateway");
      ASSERT_TRUE(child.AwaitHeld());
    } else if (!c.held.function.empty()) {
      child.StartUp("gateway");
      ASSERT_TRUE(win::sim::WaitForHeldCalls(c.held.function, 1, std::chrono::seconds(120)));
    } else {
      ASSERT_EQ(child.Up("gateway").error, "");
    }
    child.Kill();
    win::sim::ClearFaults();
    EXPECT_NE(MachineDigest(), before_) << "the kill left nothing to recover";

    const RecoveryRun recovered = RunRecoverNetwork();
    EXPECT_EQ(recovered.exit_code, 0) << recovered.output;
    EXPECT_THAT(recovered.output, HasSubstr("offline recovery verified"));
    ExpectMachineRestored(c.name);
  }

  ControllerChild child(world_, {});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Up("gateway").error, "");
  EXPECT_EQ(child.Down().error, "");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored("after connecting again");
}

}  // namespace
}  // namespace vx::wifi::e2e
