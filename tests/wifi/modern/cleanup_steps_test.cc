// The seven stop steps a teardown reports and the inspection failures
// that bring a diagnostics snapshot.
#include "wifi/modern/cleanup_steps.h"

#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "wifi/modern/inspection_failure.h"

namespace vx::wifi {
namespace {

namespace mh = modernhotspot;

// Checks two helpers used around a modern attempt's teardown: one turns the recorded clean-up
// steps into a full list with one entry per slot, and the other decides whether an error counts as
// an inspection failure. Names turns the steps into text so that whole lists can be compared,
// order included.
std::vector<std::string> Names(const std::vector<mh::CleanupStep>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.str());
  return out;
}

TEST(CleanupStepsTest, EverySlotOnceInOrderOkBeforeFail) {
  // Recorded out of order on purpose, with release_pins both failed and ok, and with two slots not
  // recorded at all.
  const std::vector<mh::CleanupStep> recorded = {
      mh::CleanupStep("engine_down_ok"),    mh::CleanupStep("status_pre_fail"),
      mh::CleanupStep("stop_tethering_ok"), mh::CleanupStep("release_pins_fail"),
      mh::CleanupStep("release_pins_ok"),   mh::CleanupStep("status_post_ok")};
  // The list follows the slot order, not the recording order: engine_down_ok moves from first to
  // third, release_pins keeps its ok, and the two missing slots are filled in as skipped.
  EXPECT_EQ(Names(CompleteModernCleanupSteps(recorded)),
            (std::vector<std::string>{"status_pre_fail", "stop_tethering_ok", "engine_down_ok",
                                      "stale_tun_cleanup_skipped", "release_pins_ok",
                                      "journal_verify_skipped", "status_post_ok"}));
  EXPECT_EQ(Names(CompleteModernCleanupSteps({})),
            (std::vector<std::string>{"status_pre_skipped", "stop_tethering_skipped",
                                      "engine_down_skipped", "stale_tun_cleanup_skipped",
                                      "release_pins_skipped", "journal_verify_skipped",
                                      "status_post_skipped"}));
}

TEST(InspectionFailureTest, OnlyInspectPhaseCodesOfTheProfileAdapterOrCapability) {
  struct Case {
    const char* code;
    mh::Phase phase;
    bool inspection;
  };
  // The code and the phase must both fit: profile_not_found counts in the inspect phase but not in
  // the start phase.
  const Case cases[] = {
      {"profile_ambiguous", mh::kPhaseInspect, true},
      {"profile_not_found", mh::kPhaseInspect, true},
      {"capability_disabled", mh::kPhaseInspect, true},
      {"capability_unavailable", mh::kPhaseInspect, true},
      {"wifi_adapter_ambiguous", mh::kPhaseInspect, true},
      {"wifi_adapter_not_found", mh::kPhaseInspect, true},
      {"tun_not_ready", mh::kPhaseInspect, false},
      {"profile_not_found", mh::kPhaseStart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The wrap shows that the operation error is found inside a chain.
    const Error err = Wrap(mh::MakeOpError(mh::ErrorCode(c.code), c.phase), "start");
    EXPECT_EQ(IsModernInspectionFailure(err), c.inspection);
  }
  // A plain error with a fitting code is not enough, since it carries no phase.
  EXPECT_FALSE(IsModernInspectionFailure(MakeError("profile_not_found", "plain")));
}

}  // namespace
}  // namespace vx::wifi
