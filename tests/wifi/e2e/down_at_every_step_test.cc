// A disconnect at each point of a connect's bring-up, in each mode, ends
// "off" with the PC as it was; the connect it interrupted does not end on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bring_up_points.h"
#include "controller_child.h"
#include "e2e_fixture.h"

namespace vx::wifi::e2e {
namespace {

class DownAtEveryStepTest : public BringUpPointTest {};

TEST_P(DownAtEveryStepTest, TheDisconnectEndsOffWithThePcAsItWas) {
  const BringUpPoint& p = GetParam();
  ControllerChild child(world_, ConfigFor(p));
  ASSERT_TRUE(child.started());
  ReachPoint(child, p);
  if (HasFatalFailure()) return;
  ChildReply down;
  if (!p.step.empty() || p.held || p.hotspot_starting) {
    child.StartDown();
    if (!p.step.empty()) child.Release();
    if (p.held) win::sim::ReleaseHeldCalls(p.held->function);
    const ChildReply up = child.AwaitUp();
    ASSERT_TRUE(up.received);
    EXPECT_NE(up.error, "") << "the connect went on past the disconnect";
    down = child.AwaitDown();
  } else {
    down = child.Down();
  }
  ASSERT_TRUE(down.received);
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  SettleAfterPoint();
  ExpectMachineRestored();
}

INSTANTIATE_TEST_SUITE_P(Points, DownAtEveryStepTest, ::testing::ValuesIn(AllPoints()),
                         PointTestName);

}  // namespace
}  // namespace vx::wifi::e2e
