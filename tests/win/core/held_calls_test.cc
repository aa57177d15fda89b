// Holds: calls of any process of the machine wait until the test releases
// them, so a test can line calls up without guessing at times.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/environment.h"
#include "win/file_helpers.h"

namespace vx::win {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kDir = "C:\\ProgramData\\made";

// Exit code: the error CreateDirectoryW gave.
VX_TEST_CHILD(make_directory) { return static_cast<int>(CreateDirectoryW(args.at(0))); }

using HeldCallsTest = vx::testing::SimMachineTest;

TEST_F(HeldCallsTest, CallsOfEveryProcessWaitUntilReleased) {
  sim::InjectFault({.function = "CreateDirectoryW", .hold = true, .count = 2});
  int rc[2] = {-1, -1};
  {
    std::jthread a([&] { rc[0] = vx::testing::RunChild("make_directory", {kDir}); });
    std::jthread b([&] { rc[1] = vx::testing::RunChild("make_directory", {kDir}); });
    bool held = sim::WaitForHeldCalls("CreateDirectoryW", 2, seconds(30));
    EXPECT_TRUE(held);
    // Neither has got as far as making the folder.
    EXPECT_EQ(GetFileAttributesW(kDir).error, ERROR_FILE_NOT_FOUND);
    sim::ReleaseHeldCalls("CreateDirectoryW");
  }
  // Released together, one makes it and the other finds it made.
  EXPECT_TRUE((rc[0] == 0 && rc[1] == static_cast<int>(ERROR_ALREADY_EXISTS)) ||
              (rc[1] == 0 && rc[0] == static_cast<int>(ERROR_ALREADY_EXISTS)))
      << rc[0] << " " << rc[1];
}

TEST_F(HeldCallsTest, WaitingForMoreThanAreHeldTimesOut) {
  EXPECT_FALSE(sim::WaitForHeldCalls("CreateDirectoryW", 1, milliseconds(20)));
  sim::InjectFault({.function = "GetEnvironmentVariableW", .hold = true});
  std::jthread held([] { (void)GetEnvironmentVariableW("ProgramData"); });
  EXPECT_TRUE(sim::WaitForHeldCalls("GetEnvironmentVariableW", 1, seconds(30)));
  EXPECT_FALSE(sim::WaitForHeldCalls("GetEnvironmentVariableW", 2, milliseconds(20)));
  EXPECT_FALSE(sim::WaitForHeldCalls("CreateDirectoryW", 1, milliseconds(20)));
  sim::ReleaseHeldCalls("GetEnvironmentVariableW");
}

TEST_F(HeldCallsTest, ClearingFaultsReleasesEveryHeldCall) {
  sim::InjectFault({.function = "CreateDirectoryW", .hold = true, .count = -1});
  DWORD made = ERROR_GEN_FAILURE;
  std::jthread held([&] { made = CreateDirectoryW(kDir); });
  EXPECT_TRUE(sim::WaitForHeldCalls("CreateDirectoryW", 1, seconds(30)));
  sim::ClearFaults();
  held.join();
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(CreateDirectoryW(kDir), ERROR_ALREADY_EXISTS);
}

TEST_F(HeldCallsTest, AStuckChildIsKilledAtItsDeadline) {
  // Held and never released: it can only end at the deadline.
  sim::InjectFault({.function = "CreateDirectoryW", .hold = true});
  EXPECT_EQ(vx::testing::RunChild("make_directory", {kDir}, milliseconds(300)),
            vx::testing::kChildTimedOut);
  sim::ClearFaults();
  EXPECT_EQ(CreateDirectoryW(kDir), 0u);
}

}  // namespace
}  // namespace vx::win
