// The instance guard: the first process holds the machine-wide name with
// the permissive security; a later one (or one refused by the object) is
// the second instance, which raises the first and says so before ending
// with 0; a guard that cannot be made leaves start-up unguarded.
#include "vx-engine/single_instance.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/sim/synch/synch_testing.h"

namespace vx::cmd {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public vx::testing::SimMachineTest {};

// Runs the guard as the program does, printing what a second instance
// shows; "first" when it goes on.
VX_TEST_CHILD(ensure_single_instance) {
  EnsureSingleInstance({.focus_existing_window = [] { std::printf("focus\n"); },
                        .message_box =
                            [](std::string_view text, std::string_view caption) {
                              std::printf("box %s|%s\n", std::string(caption).c_str(),
                                          std::string(text.substr(0, text.find('\n'))).c_str());
                            }});
  std::printf("first\n");
  std::fflush(stdout);
  return 7;
}

TEST_F(SingleInstanceTest, TheFirstHoldsTheNameAndALaterOneIsTheSecond) {
  EXPECT_EQ(TakeSingleInstanceGuard(), InstanceGuard::kFirst);
  auto held = win::sim::NamedMutexes();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].name, kSingleInstanceMutexName);
  EXPECT_EQ(held[0].sddl, kPermissiveMutexSDDL);
  EXPECT_TRUE(held[0].initially_owned);

  vx::testing::RunningChild second("ensure_single_instance", {}, /*capture_output=*/true);
  EXPECT_EQ(second.ReadLine(30s), "focus");
  EXPECT_EQ(second.ReadLine(30s), "box Dove 助手|Dove 助手已经在运行。");
  EXPECT_EQ(second.Wait(30s), 0);
  EXPECT_EQ(win::sim::NamedMutexes().at(0).holders,
            std::vector<win::DWORD>{win::GetCurrentProcessId()})
      << "the first one's hold is untouched";
}

TEST_F(SingleInstanceTest, WhatTheMutexCallAnswersDecides) {
  struct Case {
    win::DWORD error;
    InstanceGuard want;
  };
  const std::vector<Case> cases = {
      {win::ERROR_ACCESS_DENIED, InstanceGuard::kSecond},
      {win::ERROR_ALREADY_EXISTS, InstanceGuard::kSecond},
      {win::ERROR_INVALID_HANDLE, InstanceGuard::kUnguarded},
      {win::ERROR_NOT_ENOUGH_MEMORY, InstanceGuard::kUnguarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    vx::testing::ScopedSimMachine machine;
    win::sim::InjectFault({.function = "CreateMutexW", .error = c.error});
    EXPECT_EQ(TakeSingleInstanceGuard(), c.want);
  }
  // An unguarded start goes on: the child reaches its own code.
  vx::testing::ScopedSimMachine machine;
  win::sim::InjectFault({.function = "CreateMutexW", .error = win::ERROR_INVALID_HANDLE});
  vx::testing::RunningChild unguarded("ensure_single_instance", {}, /*capture_output=*/true);
  EXPECT_EQ(unguarded.ReadLine(30s), "first");
  EXPECT_EQ(unguarded.Wait(30s), 7);
}

}  // namespace
}  // namespace vx::cmd
