/*
 * Runs WithTokenPrivilege against the simulated machine's process token and checks the privilege
 * state before, during and after the action. Faults injected into the simulated Windows calls make
 * one step fail, and the text of the returned error shows which step it was. When a fault is
 * injected decides what it hits: set before the call it strikes the switching on, set inside the
 * action it strikes the restore. The last test uses two threads, because the token belongs to the
 * whole process.
 */
#include "winprivate/token_privilege.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/security/token_testing.h"

namespace vx::winprivate {
namespace {

constexpr const char* kBackup = "SeBackupPrivilege";

using WithTokenPrivilegeTest = testing::SimMachineTest;

bool Enabled(const char* name) { return win::sim::GetPrivilegeState(name).enabled; }

TEST_F(WithTokenPrivilegeTest, EnablesForTheActionAndPutsThePreviousStateBack) {
  bool inside = false;
  EXPECT_FALSE(WithTokenPrivilege(kBackup, [&] {
    inside = Enabled(kBackup);
    return Error();
  }));
  EXPECT_TRUE(inside);
  EXPECT_FALSE(Enabled(kBackup));

  // Nested: the inner switch finds the privilege enabled and leaves it so.
  bool after_inner = false;
  EXPECT_FALSE(WithTokenPrivilege(kBackup, [&] {
    // This call runs on the thread that already holds the outer switch, so whatever keeps threads
    // apart must let the same thread in again.
    Error err = WithTokenPrivilege(kBackup, [] { return Error(); });
    after_inner = Enabled(kBackup);
    return err;
  }));
  EXPECT_TRUE(after_inner);
  EXPECT_FALSE(Enabled(kBackup));
}

TEST_F(WithTokenPrivilegeTest, ActionErrorWinsOverRestoreFailure) {
  Error action_err = MakeError("action failed");
  Error got = WithTokenPrivilege(kBackup, [&] {
    // The privilege is on by now, so the next AdjustTokenPrivileges call is the one that restores
    // it. Both steps fail here, and the action's error has to come back.
    win::sim::InjectFault({.function = "AdjustTokenPrivileges", .error = win::ERROR_ACCESS_DENIED});
    return action_err;
  });
  EXPECT_TRUE(Is(got, action_err));
  EXPECT_EQ(got.text(), "action failed");
}

TEST_F(WithTokenPrivilegeTest, RestoreFailureIsReportedWhenTheActionSucceeded) {
  Error got = WithTokenPrivilege(kBackup, [] {
    win::sim::InjectFault({.function = "AdjustTokenPrivileges", .error = win::ERROR_ACCESS_DENIED});
    return Error();
  });
  EXPECT_EQ(got.text(), "restore token privileges: Access is denied.");
}

TEST_F(WithTokenPrivilegeTest, SwitchFailuresNameTheirStep) {
  struct Case {
    std::string_view privilege;
    win::sim::Fault fault;
    const char* want;
  };
  const Case cases[] = {
      {"SeBogusPrivilege", {}, "lookup SeBogusPrivilege: A specified privilege does not exist."},
      {std::string_view("SeBackup\0Privilege", 18), {}, "invalid argument"},
      {kBackup,
       {.function = "OpenProcessToken", .error = win::ERROR_ACCESS_DENIED},
       "open process token: Access is denied."},
      {kBackup,
       {.function = "AdjustTokenPrivileges", .error = win::ERROR_INVALID_PARAMETER},
       "enable SeBackupPrivilege: The parameter is incorrect."},
  };
  for (const Case& c : cases) {
    // Rows with a default Fault fail through their privilege name alone.
    if (!c.fault.function.empty()) win::sim::InjectFault(c.fault);
    bool ran = false;
    Error got = WithTokenPrivilege(c.privilege, [&] {
      ran = true;
      return Error();
    });
    // Clears a fault that was not used up, so that it cannot leak into the next row.
    win::sim::ClearFaults();
    EXPECT_EQ(got.text(), c.want);
    EXPECT_FALSE(ran) << c.want;
  }
}

TEST_F(WithTokenPrivilegeTest, PrivilegeNotHeldStillRunsTheAction) {
  win::sim::SetPrivilegeHeld(kBackup, false);
  // Starts as true, so the check below also fails when the action does not run at all.
  bool inside = true;
  EXPECT_FALSE(WithTokenPrivilege(kBackup, [&] {
    inside = Enabled(kBackup);
    return Error();
  }));
  EXPECT_FALSE(inside);
}

TEST_F(WithTokenPrivilegeTest, ConcurrentSwitchesNeverRestoreUnderARunningAction) {
  std::atomic<bool> first_inside{false};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> lost_privilege{false};
  std::jthread first([&] {
    (void)WithTokenPrivilege(kBackup, [&] {
      first_inside = true;
      // Holds the first action open long enough for the second thread to attempt its own switch.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!Enabled(kBackup)) lost_privilege = true;
      // Cleared while still inside the action, so a second action that properly waits its turn
      // reads false.
      first_inside = false;
      return Error();
    });
  });
  while (!first_inside) std::this_thread::yield();
  std::jthread second([&] {
    (void)WithTokenPrivilege(kBackup, [&] {
      if (first_inside) overlapped = true;
      return Error();
    });
  });
  first.join();
  second.join();
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(lost_privilege);
  EXPECT_FALSE(Enabled(kBackup));
}

}  // namespace
}  // namespace vx::winprivate
