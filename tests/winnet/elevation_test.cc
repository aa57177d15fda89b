// Elevation comes from the process token.
#include "winnet/elevation.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"

namespace vx::winnet {
namespace {

// Checks that IsElevated reports the elevation of the simulated process token, and that its two
// failures end differently: a token that can't be opened is an error, while one whose elevation
// can't be read counts as not elevated.
TEST(ElevationTest, FollowsTheToken) {
  for (bool elevated : {true, false}) {
    vx::testing::ScopedSimMachine machine({.elevated = elevated});
    auto result = IsElevated();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, elevated);
  }
}

TEST(ElevationTest, ATokenThatCannotBeOpenedIsAnError) {
  vx::testing::ScopedSimMachine machine;
  win::sim::InjectFault({.function = "OpenProcessToken", .error = win::ERROR_ACCESS_DENIED});
  auto result = IsElevated();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "OpenProcessToken: Access is denied.");
  EXPECT_TRUE(IsWin32(result.error(), win::ERROR_ACCESS_DENIED));
}

// The machine is elevated here, so the false result can only come from the failed query.
TEST(ElevationTest, AnUnreadableElevationIsNotElevated) {
  vx::testing::ScopedSimMachine machine({.elevated = true});
  win::sim::InjectFault(
      {.function = "GetTokenInformationElevation", .error = win::ERROR_INVALID_HANDLE});
  auto result = IsElevated();
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace vx::winnet
