// One manager value serves as Manager and as GatewayManager, ready when
// made.
#include "winnet/manager.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::winnet {
namespace {

using ManagerTest = vx::testing::SimMachineTest;

// Checks the object that New returns: one shared value that answers as Manager, as GatewayManager
// and as the concrete WinManager. The simulated machine supplies the adapters and the elevation
// state behind its answers.
TEST_F(ManagerTest, NewGivesOneValueForBothInterfaces) {
  std::shared_ptr<Manager> manager = New();
  ASSERT_NE(manager, nullptr);
  // The cast gives null if the object does not also implement this interface, and otherwise shares
  // ownership with manager.
  std::shared_ptr<GatewayManager> gateway = std::dynamic_pointer_cast<GatewayManager>(manager);
  EXPECT_NE(gateway, nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<WinManager>(manager), nullptr);
}

TEST_F(ManagerTest, AnswersThroughTheInterface) {
  win::sim::MakeLaptop();
  std::shared_ptr<Manager> manager = New();
  auto adapters = manager->ListAdapters();
  ASSERT_TRUE(adapters.ok());
  EXPECT_EQ(adapters->size(), 3u);
  // The lower-case name must still find the adapter called "Wi-Fi", which has index 12.
  auto wifi = manager->FindAdapter("wi-fi");
  ASSERT_TRUE(wifi.ok());
  EXPECT_EQ(wifi->index, 12u);
  auto elevated = manager->IsElevated();
  ASSERT_TRUE(elevated.ok());
  EXPECT_TRUE(*elevated);
}

TEST_F(ManagerTest, ANewManagerHasNoDiagnosticsYet) {
  auto manager = std::dynamic_pointer_cast<WinManager>(New());
  EXPECT_EQ(manager->LastHotspotCommands(), HotspotCommands{});
  // Empty means that no conflict probe has left a result yet, which differs from a result with
  // default values.
  EXPECT_FALSE(manager->LastRuntimeConflictDiagnostics().has_value());
}

}  // namespace
}  // namespace vx::winnet
