// A legacy bypass attempt killed after each of its journaled steps, and the
// residue cleanup of a new process: the machine comes back to how it was
// before the attempt, but for what the journals cannot prove ours (a
// hosted network that came up before it was recorded as owned) and the
// bypass journal left waiting for the TUN cleanup.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.h"
#include "win/sim/core/testing.h"
#include "winnet/journals/runtime_ownership_journal.h"
#include "winnet/ownership/legacy_machine.h"

namespace vx::winnet::testing {
namespace {

namespace sim = win::sim;
using std::chrono::milliseconds;

// Where the child waits for the test's faults once it owns the hotspot.
std::filesystem::path GoFile() {
  return std::filesystem::path(std::getenv(sim::kMachineEnv)) / "test-go";
}

// args: the step to die right after ("" runs on), and "gate" to print
// "owned" once the hotspot is owned and wait for GoFile before the bypass
// router. Exit codes name the step that failed.
VX_TEST_CHILD(legacy_attempt_dying_after) {
  const std::string stop = args.empty() ? "" : args[0];
  const bool gate = args.size() > 1 && args[1] == "gate";
  auto die_after = [&](std::string_view step) {
    if (stop == step) std::raise(SIGKILL);
  };
  WinManager manager(FastBypassOptions());
  if (manager.PrepareRuntimeOwnership(kSsid, /*use_ics=*/false)) return 3;
  die_after("prepared");
  if (manager.MarkRuntimeHotspotStarting()) return 4;
  die_after("hotspot_starting");
  if (manager.StartHotspotContext(Context::Background(), kSsid, kKey)) return 5;
  die_after("hosted_started");
  if (manager.MarkRuntimeHotspotOwned(kHotspot)) return 6;
  die_after("hotspot_owned");
  if (gate) {
    std::printf("owned\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(GoFile())) {
      if (std::chrono::steady_clock::now() > until) return 9;
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  if (manager.EnableBypassRouterContext(Context::Background(), kHotspot, kTun)) return 7;
  die_after("bypass_enabled");
  return 0;
}

// The next call of `function` for `argument` after `pass` others is held.
std::vector<sim::Fault> HoldCall(std::string function, std::string argument, int pass = 0) {
  std::vector<sim::Fault> faults;
  if (pass > 0) faults.push_back({.function = function, .argument = argument, .count = pass});
  faults.push_back({.function = function, .argument = argument, .hold = true});
  return faults;
}

enum class Mode { kOwnedOnly, kFull };

struct Case {
  const char* name;
  // Either the step the child dies right after, or a call inside the
  // bypass setup at which it is killed (every step before it done).
  const char* die_after = "";
  std::vector<sim::Fault> hold;
  Mode mode = Mode::kOwnedOnly;
  // What the journals cannot undo or must keep.
  bool hosted_left_running = false;
  bool bypass_journal_pending = false;
  const char* error = "";
};

class LegacyCrashRecoveryTest : public vx::testing::SimMachineTest,
                                public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override { laptop_ = MakeLegacyMachine(); }
  sim::Laptop laptop_;
};

TEST_P(LegacyCrashRecoveryTest, ANewProcessUndoesWhatTheKilledAttemptOwned) {
  const Case& c = GetParam();
  const LegacyState before = ReadLegacyState();
  {
    const bool held = !c.hold.empty();
    vx::testing::RunningChild child("legacy_attempt_dying_after", {c.die_after, held ? "gate" : ""},
                                    /*capture_output=*/held);
    ASSERT_TRUE(child.started());
    if (held) {
      ASSERT_EQ(child.ReadLine(), "owned");
      for (const sim::Fault& f : c.hold) sim::InjectFault(f);
      std::filesystem::create_directories(GoFile().parent_path());
      { std::ofstream(GoFile()) << "go"; }
      ASSERT_TRUE(sim::WaitForHeldCalls(c.hold.back().function, 1, std::chrono::seconds(60)));
      child.Kill();
    } else {
      EXPECT_EQ(child.Wait(), -SIGKILL);
    }
  }
  sim::ClearFaults();
  sim::ResetProcessState();

  WinManager manager(FastBypassOptions());
  Error err =
      c.mode == Mode::kFull ? manager.CleanupRuntimeResidue() : manager.RecoverOwnedRuntimeOnly();
  if (*c.error != '\0') {
    EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
  } else {
    EXPECT_FALSE(err) << err.text();
  }

  LegacyState want = before;
  if (c.hosted_left_running) {
    want.hosted = win::wlan_hosted_network_active;
    want.hotspot_up = true;
    want.data_folder.insert(std::string(kRuntimeOwnershipFileName));
  }
  if (c.bypass_journal_pending) {
    want.data_folder.insert(std::string(kBypassJournalFileName));
    LoadedBypassJournal j = LoadBypassJournal();
    ASSERT_TRUE(j.journal) << j.error.text();
    EXPECT_EQ(j.journal->stage, "tun_cleanup_pending");
  }
  const LegacyState after = ReadLegacyState();
  EXPECT_EQ(after, want) << "after:  " << Describe(after) << "\nwanted: " << Describe(want);
}

INSTANTIATE_TEST_SUITE_P(
    EveryJournaledStep, LegacyCrashRecoveryTest,
    ::testing::Values(
        Case{.name = "Prepared", .die_after = "prepared", .mode = Mode::kFull},
        Case{.name = "HotspotStarting", .die_after = "hotspot_starting"},
        // Up before it was recorded as owned: never stopped, the journal
        // kept until the hosted network goes down.
        Case{.name = "HostedStartedOwnedOnly",
             .die_after = "hosted_started",
             .hosted_left_running = true,
             .error = "hotspot_starting ownership unresolved: Hosted Network active"},
        Case{.name = "HostedStartedFull",
             .die_after = "hosted_started",
             .mode = Mode::kFull,
             .hosted_left_running = true,
             .error = "hotspot_starting ownership unproven; journal retained: hosted_active"},
        Case{.name = "HotspotOwned", .die_after = "hotspot_owned", .mode = Mode::kFull},
        Case{.name = "BypassJournaled",
             .hold = HoldCall("RegSetValueExW", "IPEnableRouter"),
             .bypass_journal_pending = true},
        Case{.name = "RoutingSwitchedOn",
             .hold = HoldCall("SetIpInterfaceEntry", std::to_string(kHotspot)),
             .bypass_journal_pending = true},
        Case{.name = "HotspotForwarding",
             .hold = HoldCall("SetIpInterfaceEntry", std::to_string(kTun)),
             .mode = Mode::kFull,
             .bypass_journal_pending = true},
        Case{.name = "TunForwarding",
             .hold = HoldCall("SetIpInterfaceEntry", std::to_string(kTun), 1),
             .bypass_journal_pending = true},
        Case{.name = "TunMetric",
             .hold = HoldCall("CreateUnicastIpAddressEntry", "192.168.137.1"),
             .bypass_journal_pending = true},
        // The firewall helper is the next child started.
        Case{.name = "GatewayAddressAndRoute",
             .hold = HoldCall("CreateJobObjectW", ""),
             .mode = Mode::kFull,
             .bypass_journal_pending = true},
        Case{
            .name = "BypassEnabled", .die_after = "bypass_enabled", .bypass_journal_pending = true},
        Case{.name = "BypassEnabledFull",
             .die_after = "bypass_enabled",
             .mode = Mode::kFull,
             .bypass_journal_pending = true}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::winnet::testing
