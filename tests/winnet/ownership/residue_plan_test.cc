// The residue plan from the journals alone, as a table of journal states.
#include "winnet/ownership/residue_plan.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

using Runtime = RuntimeCleanupInputs::Runtime;

// Feeds journal states to the two planners, PlanRuntimeCleanup and PlanOwnedRuntimeRecovery, and
// checks that they agree. Each row holds the inputs and either a plan or an error text. A plan is
// a set of flags for the steps to take, so nothing has to run on a machine here. The two results
// may differ only in the probe flags, which the recovery of owned state does not set.
TEST(ResiduePlanTest, Table) {
  struct Case {
    const char* what;
    // Runtime is filled by position: stage, sharing flag, hotspot index. An index of 0 means that
    // none was recorded.
    RuntimeCleanupInputs in;
    RuntimeCleanupPlan plan;  // when `error` is empty
    const char* error;
  };
  // The stage decides which other fields may be set. For example, hotspot_owned with index 12 and
  // a bypass journal for 12 plans to disable the bypass, stop the hotspot and clear the journal;
  // with a bypass journal for 13 the same stage is refused as a mismatch.
  const Case cases[] = {
      {"nothing", {}, {.probe_only = true}, ""},
      {"a bypass journal alone", {.bypass_hotspot_if_index = 12}, {.orphan_bypass = true}, ""},
      {"sharing and a bypass journal",
       {.runtime = Runtime{"ics_owned", true, 12}, .bypass_hotspot_if_index = 12},
       {},
       "ICS runtime cannot own bypass state"},
      {"owned by another index",
       {.runtime = Runtime{"hotspot_owned", false, 12}, .bypass_hotspot_if_index = 13},
       {},
       "runtime/bypass ownership mismatch"},
      {"starting with a bypass journal",
       {.runtime = Runtime{"hotspot_starting", false, 0}, .bypass_hotspot_if_index = 12},
       {},
       "runtime/bypass ownership mismatch"},
      {"prepared",
       {.runtime = Runtime{"prepared", false, 0}},
       {.clear_journal = true, .probe_after = true},
       ""},
      {"prepared with an index",
       {.runtime = Runtime{"prepared", false, 3}},
       {},
       "prepared stage cannot own network state"},
      {"sharing owned",
       {.runtime = Runtime{"ics_owned", true, 12}},
       {.restore_owned_sharing = true, .stop_owned_hotspot = true, .clear_journal = true},
       ""},
      {"sharing starting",
       {.runtime = Runtime{"ics_starting", true, 12}},
       {.restore_owned_sharing = true, .stop_owned_hotspot = true, .clear_journal = true},
       ""},
      {"sharing without its flag",
       {.runtime = Runtime{"ics_owned", false, 12}},
       {},
       "ICS stage fields are inconsistent"},
      {"owned with the bypass",
       {.runtime = Runtime{"hotspot_owned", false, 12}, .bypass_hotspot_if_index = 12},
       {.disable_owned_bypass = true, .stop_owned_hotspot = true, .clear_journal = true},
       ""},
      {"owned alone",
       {.runtime = Runtime{"hotspot_owned", false, 12}},
       {.stop_owned_hotspot = true, .clear_journal = true},
       ""},
      {"owned without index",
       {.runtime = Runtime{"hotspot_owned", false, 0}},
       {},
       "hotspot_owned is missing interface ownership"},
      {"starting",
       {.runtime = Runtime{"hotspot_starting", false, 0}},
       {.hotspot_starting_intent = true},
       ""},
      {"starting with an index",
       {.runtime = Runtime{"hotspot_starting", false, 5}},
       {},
       "hotspot_starting fields are inconsistent"},
      {"unknown stage",
       {.runtime = Runtime{"stopped", false, 0}},
       {},
       "unknown runtime ownership stage \"stopped\""},
  };
  for (const Case& c : cases) {
    auto full = PlanRuntimeCleanup(c.in);
    auto owned = PlanOwnedRuntimeRecovery(c.in);
    if (*c.error) {
      // A planner that wrongly succeeds yields "" here, so the row fails with a readable
      // difference and error() is not asked of a success.
      EXPECT_EQ(full.ok() ? "" : full.error().text(), c.error) << c.what;
      EXPECT_EQ(owned.ok() ? "" : owned.error().text(), c.error) << c.what;
      // Refused rows carry an empty placeholder plan that must not be compared.
      continue;
    }
    ASSERT_TRUE(full.ok()) << c.what << ": " << full.error().text();
    EXPECT_EQ(*full, c.plan) << c.what;
    RuntimeCleanupPlan without_gate = c.plan;
    // For "prepared" the full plan is clear_journal with probe_after, and the recovery plan is
    // clear_journal alone. For "nothing" the recovery plan has no flag set at all.
    without_gate.probe_only = without_gate.probe_after = false;
    EXPECT_EQ(*owned, without_gate) << c.what;
  }
}

}  // namespace
}  // namespace vx::winnet
