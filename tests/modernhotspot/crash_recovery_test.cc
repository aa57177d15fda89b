// An attempt whose process dies right after a journal write is finished by
// Recover in a new process: the fakes of both processes share one PC
// through a file beside the journal.
#include <gtest/gtest.h>

#include <csignal>

#include "backend_fixture.h"
#include "stage_hook_journal.h"
#include "support/child_process.h"

namespace vx::modernhotspot::testing {
namespace {

// The only state besides the journal that outlives the child, so parent and child must both use
// this path.
const std::string kWorldFile = std::string(vx::testing::kDataFolder) + "\\fake-world.json";

// args: the stage to die at. Runs a whole attempt: prepare, start, stop,
// release.
VX_TEST_CHILD(modern_attempt_dying_at) {
  // Each failing step has its own exit code. The parent expects death by SIGKILL, so these codes
  // fail the test, and so does 0, which means the stage was never written.
  if (args.size() != 1) return 2;
  auto store = NewFileJournalStore(kJournalPath);
  if (!store.ok()) return 3;
  BackendOptions o;
  o.platform = MakeFakePlatform({.world_file = kWorldFile});
  o.gate = std::make_shared<StaticGate>(true);
  o.journal = std::make_shared<DyingJournal>(*store, args[0]);
  auto b = NewBackend(o);
  if (!b.ok()) return 4;
  auto attempt = (*b)->Prepare(Context::Background(), TwoEndpoints());
  if (!attempt.ok()) return 5;
  StartedSession s = (*attempt)->StartWithTUN(Context::Background(), HotspotRequest());
  if (s.error) return 6;
  if (s.session->StopTethering(Context::Background())) return 7;
  if (s.session->Release(Context::Background())) return 8;
  return 0;
}

class CrashRecoveryTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Has to be set before the first call of fake(), which reads the options once.
    fake_options_.world_file = kWorldFile;
  }
};

TEST_F(CrashRecoveryTest, AnAttemptKilledAfterEachStageIsFinished) {
  struct Case {
    const char* stage;
    bool hotspot_on;
    const char* diagnostic;
  };
  // A stage is written before the step it announces. So at modern_starting the hotspot is still
  // off, and at stopping it is still on. Recover reports recovered_pins_only when the hotspot was
  // off, except after modern_starting, where the journal alone cannot tell whether the start went
  // through.
  const Case cases[] = {
      {"pins_prepared", false, "recovered_pins_only"},
      {"pins_active", false, "recovered_pins_only"},
      {"profile_resolved", false, "recovered_pins_only"},
      {"modern_starting", false, "recovered_starting"},
      {"modern_on", true, "recovered"},
      {"stopping", true, "recovered"},
      {"hotspot_off_pins_active", false, "recovered_pins_only"},
      {"releasing_pins", false, "recovered_pins_only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    // Each round needs a new fake to stand for the new process. It takes its world from the file
    // the child left, and the Recover of the round before has emptied that world.
    fake_ = nullptr;
    EXPECT_EQ(vx::testing::RunChild("modern_attempt_dying_at", {c.stage}), -SIGKILL);
    auto left = OnDisk();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->stage.str(), c.stage);
    EXPECT_EQ(fake()->world().state == kStateOn, c.hotspot_on);
    // pins_prepared is journaled before the pins are placed, so it is the one stage that leaves
    // none.
    bool pins_held = std::string_view(c.stage) != "pins_prepared";
    EXPECT_EQ(fake()->world().pins.empty(), !pins_held);

    auto b = Build();
    Error err = b->Recover(Context::Background());
    ASSERT_FALSE(err) << err.text();
    EXPECT_FALSE(OnDisk());
    EXPECT_TRUE(fake()->world().pins.empty());
    EXPECT_EQ(fake()->world().state, kStateOff);
    EXPECT_EQ(Codes(b->Diagnostics()), std::vector<std::string>{c.diagnostic});
  }
}

}  // namespace
}  // namespace vx::modernhotspot::testing
