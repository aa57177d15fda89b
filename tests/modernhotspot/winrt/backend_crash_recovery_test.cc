// An attempt over the Windows platform whose process is killed at a stage
// of its journal, and what a new process makes of what it left on the
// machine: Recover finishes it, stopping the hotspot only when it is proven
// the attempt's; facing another program's hotspot it refuses and leaves
// everything; the journal reset removes the pins and never the hotspot.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "backend_machine.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/session.h"
#include "modernhotspot/stage_hook_journal.h"
#include "support/child_process.h"
#include "win/sim/winrt/tethering_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using modernhotspot::testing::DyingJournal;
using When = DyingJournal::When;

// args: the stage, "after" or "before" its write, then the machine's
// adapters (AdapterArgs). Runs a whole attempt: prepare, start, stop,
// release. Exit codes name the step that failed.
VX_TEST_CHILD(winrt_attempt_dying_at) {
  if (args.size() != 8) return 2;
  std::optional<testing::TetheringMachine> m =
      testing::MachineFromArgs(std::vector<std::string>(args.begin() + 2, args.end()));
  auto store = NewFileJournalStore(modernhotspot::testing::kJournalPath);
  if (!m || !store.ok()) return 3;
  auto journal = std::make_shared<DyingJournal>(
      *store, args[0], args[1] == "before" ? When::kBeforeWrite : When::kAfterWrite);
  auto backend =
      NewBackend(testing::EndToEndOptions(std::shared_ptr<Platform>(New()), std::move(journal)));
  if (!backend.ok()) return 4;
  const Context& bg = Context::Background();
  auto attempt = (*backend)->Prepare(bg, testing::EndpointRequest(*m));
  if (!attempt.ok()) return 5;
  StartedSession s = (*attempt)->StartWithTUN(bg, testing::StartRequestOn(*m));
  if (s.error) return 6;
  if (s.session->StopTethering(bg)) return 7;
  if (s.session->Release(bg)) return 8;
  return 0;
}

enum class Action { kRecover, kReset };

struct Case {
  const char* name;
  const char* stage;
  When when = When::kAfterWrite;
  Action action = Action::kRecover;
  // Another program's hotspot is on when the new process comes.
  bool foreign = false;
  // What the killed attempt left on.
  bool left_on = false;
  // What the new process gives: a diagnostic, or a refusal.
  const char* diagnostic = "";
  bool refused = false;
  // How many stops the new process makes.
  int stops = 0;
};

class BackendCrashRecoveryTest : public testing::BackendMachineTest,
                                 public ::testing::WithParamInterface<Case> {};

TEST_P(BackendCrashRecoveryTest, ANewProcessFinishesOnlyWhatIsProvenTheAttempts) {
  const Case& c = GetParam();
  std::vector<std::string> args = {c.stage, c.when == When::kBeforeWrite ? "before" : "after"};
  for (std::string& a : testing::AdapterArgs(machine_)) args.push_back(std::move(a));
  EXPECT_EQ(vx::testing::RunChild("winrt_attempt_dying_at", args), -SIGKILL);

  std::optional<Journal> left = OnDisk();
  ASSERT_TRUE(left.has_value());
  const Stage written = c.when == When::kBeforeWrite ? Stage(kStageModernStarting) : Stage(c.stage);
  EXPECT_EQ(left->stage, written);
  ASSERT_EQ(EndpointInterface(), machine_.laptop.wifi.index) << "the pins went with the process";
  const win::sim::HotspotView before = Hotspot();
  EXPECT_EQ(before.state == win::TetheringOperationalState_On, c.left_on);
  if (c.foreign) {
    ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                               machine_.laptop.wifi.guid));
  }
  const win::sim::HotspotView faced = Hotspot();

  std::shared_ptr<Backend> backend = Build();
  ASSERT_NE(backend, nullptr);
  Error err = c.action == Action::kRecover ? backend->Recover(ctx_) : backend->ResetJournal(ctx_);
  const win::sim::HotspotView after = Hotspot();
  EXPECT_EQ(after.stops - faced.stops, c.stops);
  if (c.refused) {
    EXPECT_TRUE(HasCode(err, kCodeRecoveryFailed.text)) << err.text();
    EXPECT_EQ(after.state, faced.state);
    EXPECT_EQ(after.ssid, faced.ssid);
    EXPECT_EQ(EndpointInterface(), machine_.laptop.wifi.index);
    std::optional<Journal> kept = OnDisk();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->stage, written);
    return;
  }
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(after.state == win::TetheringOperationalState_On,
            c.action == Action::kReset && c.left_on);
  EXPECT_EQ(EndpointInterface(), machine_.tun.index);
  EXPECT_FALSE(OnDisk().has_value());
  std::vector<std::string> codes;
  for (const Diagnostic& d : backend->Diagnostics()) codes.push_back(d.code.str());
  EXPECT_EQ(codes, (*c.diagnostic == '\0' ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.diagnostic}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStage, BackendCrashRecoveryTest,
    ::testing::Values(
        Case{.name = "PinsActive", .stage = "pins_active", .diagnostic = "recovered_pins_only"},
        Case{.name = "ProfileResolved",
             .stage = "profile_resolved",
             .diagnostic = "recovered_pins_only"},
        // Killed before it asked for the start: proven off, never stopped.
        Case{.name = "StartingNotYetAsked",
             .stage = "modern_starting",
             .diagnostic = "recovered_starting"},
        // Killed once the start came on, before it was journaled: the
        // hotspot proves the attempt's (profile, adapter, SSID).
        Case{.name = "StartingCameOn",
             .stage = "modern_on",
             .when = When::kBeforeWrite,
             .left_on = true,
             .diagnostic = "recovered_starting",
             .stops = 1},
        Case{.name = "On",
             .stage = "modern_on",
             .left_on = true,
             .diagnostic = "recovered",
             .stops = 1},
        Case{.name = "Stopping",
             .stage = "stopping",
             .left_on = true,
             .diagnostic = "recovered",
             .stops = 1},
        Case{.name = "StartingFacingAnotherProgramsHotspot",
             .stage = "modern_starting",
             .foreign = true,
             .refused = true},
        Case{.name = "ResetLeavesTheHotspot",
             .stage = "modern_on",
             .action = Action::kReset,
             .left_on = true}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vx::modernhotspot::winrt
