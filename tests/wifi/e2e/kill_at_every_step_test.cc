// The kill table: a connect in each mode killed at each point of its
// bring-up (every step it reports, calls held inside a step, the hotspot
// on its way, and once on). The engine program's offline recovery, run as
// the installer runs it, exits 0 and leaves the PC as it was, and the PC
// connects again. Each cell prints its row of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "bring_up_points.h"
#include "controller_child.h"
#include "e2e_fixture.h"
#include "recover_network.h"

namespace vx::wifi::e2e {
namespace {

using ::testing::HasSubstr;

class KillAtEveryStepTest : public E2eTest, public ::testing::WithParamInterface<BringUpPoint> {};

TEST_P(KillAtEveryStepTest, TheOfflineRecoveryLeavesThePcAsItWasAndItConnectsAgain) {
  const BringUpPoint& p = GetParam();
  {
    ControllerChild child(world_, ConfigFor(p));
    ASSERT_TRUE(child.started());
    ReachPoint(child, p);
    if (HasFatalFailure()) return;
    child.Kill();
  }
  SettleAfterPoint();

  const RecoveryRun recovered = RunRecoverNetwork();
  EXPECT_EQ(recovered.exit_code, 0) << recovered.output;
  EXPECT_THAT(recovered.output, HasSubstr("offline recovery verified"));
  const bool restored = MachineDigest() == before_;
  ExpectMachineRestored("after the recovery");

  ControllerChild next(world_, {.backend = p.backend});
  ASSERT_TRUE(next.started());
  const ChildReply up = next.Up(p.connect);
  EXPECT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(next.Down().error, "");
  EXPECT_EQ(next.Quit(), 0);
  ExpectMachineRestored("after connecting again");

  std::cout << "kill table | " << p.mode << " | " << p.name << " | recovery exit "
            << recovered.exit_code << " | " << (restored ? "PC as it was" : "PC changed") << " | "
            << (up.status.value("state", "") == "on" ? "connects again" : "does not connect")
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Points, KillAtEveryStepTest, ::testing::ValuesIn(AllPoints()),
                         PointTestName);

}  // namespace
}  // namespace vx::wifi::e2e
