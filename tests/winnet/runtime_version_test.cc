// The Windows version gate: 10.0 build 17763 or any later major version.
#include "winnet/runtime_version.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/core/testing.h"

namespace vx::winnet {
namespace {

// Puts simulated Windows versions in front of ValidateNativeNetworkRuntime and checks which it
// accepts, then makes the version query itself fail; refusals are compared by their full text.
TEST(RuntimeVersionTest, GateTable) {
  struct Case {
    win::ULONG major, minor, build;
    bool accepted;
  };
  // Under major 10 the build decides, so 10.9.17000 is refused; 11.0 passes with build 0, and 6.99
  // fails even with build 99999.
  const Case cases[] = {
      {10, 0, 17762, false}, {10, 0, 17763, true},  {10, 0, 19045, true},
      {10, 0, 22631, true},  {11, 0, 0, true},      {12, 3, 1, true},
      {6, 3, 9600, false},   {10, 9, 17000, false}, {6, 99, 99999, false},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine({.major = c.major, .minor = c.minor, .build = c.build});
    Error err = ValidateNativeNetworkRuntime();
    EXPECT_EQ(err.ok(), c.accepted) << c.major << "." << c.minor << "." << c.build;
    if (!c.accepted) {
      EXPECT_EQ(err.text(), "Windows 10 1809 (build 17763) or newer is required");
    }
  }
}

TEST(RuntimeVersionTest, AnUnreadableVersionIsTooOld) {
  vx::testing::ScopedSimMachine machine;
  // A failed query must give the same refusal as an old version, so the gate never passes on a
  // guess.
  win::sim::InjectFault({.function = "RtlGetVersion", .error = 0xC0000001});
  EXPECT_EQ(ValidateNativeNetworkRuntime().text(),
            "Windows 10 1809 (build 17763) or newer is required");
}

}  // namespace
}  // namespace vx::winnet
