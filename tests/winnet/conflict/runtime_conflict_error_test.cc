// The conflict error's text and the closed value sets of its diagnostics.
#include "winnet/conflict/runtime_conflict_error.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

// The phase reaches the text only when the shown reason is probe_failed and the phase is a known
// one: "multiple" with "service" drops it, and "dhcp" is dropped even after probe_failed. A reason
// outside the set is shown as probe_failed, so "something_else" with "ics" reads as a failed ics
// probe.
TEST(RuntimeConflictErrorTest, TextShowsTheReasonAndThePhaseOfAProbeFailure) {
  struct Case {
    std::string_view reason, phase, text;
  };
  const Case cases[] = {
      {"udp_67", "", "runtime conflict check failed: reason=udp_67"},
      {"multiple", "service", "runtime conflict check failed: reason=multiple"},
      {"probe_failed", "service",
       "runtime conflict check failed: reason=probe_failed phase=service"},
      {"probe_failed", "dhcp", "runtime conflict check failed: reason=probe_failed"},
      {"probe_failed", "", "runtime conflict check failed: reason=probe_failed"},
      {"something_else", "ics", "runtime conflict check failed: reason=probe_failed phase=ics"},
      {"active_ics", "", "runtime conflict check failed: reason=active_ics"},
  };
  for (const Case& c : cases) {
    Error err = MakeRuntimeConflictError(c.reason, c.phase, {});
    EXPECT_EQ(err.text(), c.text);
    // The record keeps what it was given.
    ASSERT_NE(As<RuntimeConflictError>(err), nullptr);
    EXPECT_EQ(As<RuntimeConflictError>(err)->reason, c.reason);
  }
}

// The cause is passed as the last argument and must stay in the error's chain, so that callers can
// still test for it with Is.
TEST(RuntimeConflictErrorTest, ACauseStaysReachable) {
  Error cause = MakeError("query SharedAccess state: boom");
  Error err = MakeRuntimeConflictError("probe_failed", "service", {}, cause);
  EXPECT_TRUE(Is(err, cause));
}

TEST(RuntimeConflictErrorTest, DiagnosticsAreNormalisedIntoTheirSets) {
  // One value for each side of the range: 75000 lies above the ceiling of 60000, -5 below zero, 12
  // inside, and 60000 exactly on the ceiling, where it must stay unchanged.
  RuntimeConflictProbeDiagnostics raw{.service_elapsed_ms = 75000,
                                      .adapters_elapsed_ms = -5,
                                      .firewall_elapsed_ms = 12,
                                      .ics_elapsed_ms = 60000,
                                      .shared_access_state = "paused",
                                      .active_sharing = "",
                                      .ics_subphase = "enumerate",
                                      .udp_67_owner_present = true};
  RuntimeConflictProbeDiagnostics d = NormalizeRuntimeConflictProbeDiagnostics(raw);
  EXPECT_EQ(d.service_elapsed_ms, 60000);
  EXPECT_EQ(d.adapters_elapsed_ms, 0);
  EXPECT_EQ(d.firewall_elapsed_ms, 12);
  EXPECT_EQ(d.ics_elapsed_ms, 60000);
  EXPECT_EQ(d.shared_access_state, "unknown");
  EXPECT_EQ(d.active_sharing, "unknown");
  // An unlisted subphase becomes empty, unlike the two state fields above, which fall back to
  // "unknown".
  EXPECT_EQ(d.ics_subphase, "");
  EXPECT_TRUE(d.udp_67_owner_present);

  // Assigning a whole new record puts the fields not named here back to their defaults. This half
  // checks that listed values pass through unchanged.
  raw = {.shared_access_state = "running",
         .active_sharing = "active",
         .ics_subphase = "sharing_config"};
  d = NormalizeRuntimeConflictProbeDiagnostics(raw);
  EXPECT_EQ(d.shared_access_state, "running");
  EXPECT_EQ(d.active_sharing, "active");
  EXPECT_EQ(d.ics_subphase, "sharing_config");
}

}  // namespace
}  // namespace vx::winnet
