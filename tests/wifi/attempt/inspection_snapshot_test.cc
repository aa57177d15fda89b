// The hotspot snapshot of a Mobile Hotspot start that failed on its
// profile, Wi-Fi adapter or capability, with the profile wait's summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

using modernhotspot::MakeOpError;

// Scripts the modern backend's diagnostics, hands a start failure to the controller through the
// test peer, and reads back the telemetry to see whether a windows_hotspot_snapshot was sent. An
// op error of the inspect phase must give exactly one event. The same code from the start phase,
// or in an error that is no op error, must give none.
TEST_F(ControllerTest, AnInspectionFailureSendsASnapshotWithTheProfileWait) {
  modernhotspot::Diagnostic attempts;
  attempts.code = modernhotspot::kDiagProfileWaitAttempts;
  attempts.count = 3;
  modernhotspot::Diagnostic elapsed;
  elapsed.code = modernhotspot::kDiagProfileWaitElapsed;
  elapsed.duration_ms = 2100;
  // The 3 attempts and 2100 ms set here must come back as profile_wait_attempts and
  // profile_wait_elapsed_ms.
  modern_->SetDiagnostics({attempts, elapsed});
  auto c = Make();
  // The op error sits below a wrapping message, so it has to be found through the error chain.
  const Error start_failed =
      Wrap(MakeOpError(modernhotspot::ErrorCode("profile_not_found"), modernhotspot::kPhaseInspect),
           "现代 Mobile Hotspot 启动失败");
  ControllerTestPeer::EmitModernInspectionSnapshot(*c, start_failed);
  // The event may arrive after the call has returned, hence the polling.
  ASSERT_TRUE(
      telemetry::Eventually([&] { return !EventsOf(*c, "windows_hotspot_snapshot").empty(); }));
  const std::vector<telemetry::Event> events = EventsOf(*c, "windows_hotspot_snapshot");
  ASSERT_EQ(events.size(), 1u);
  const telemetry::Event& e = events[0];
  EXPECT_EQ(e.result, "fail");
  EXPECT_EQ(e.extra["snapshot_timing"], "command_return");
  EXPECT_EQ(e.extra["capture_phase"], "start_failed");
  // The match and candidate counts need only be present; their values are left open.
  for (const char* key : {"profile_wait_attempts", "profile_wait_elapsed_ms", "profile_match_count",
                          "profile_candidate_count", "profile_source", "wifi_match_count"}) {
    EXPECT_TRUE(e.extra.contains(key)) << key;
  }
  EXPECT_EQ(e.extra["profile_wait_attempts"], 3);
  EXPECT_EQ(e.extra["profile_wait_elapsed_ms"], 2100);
  EXPECT_EQ(e.extra["profile_source"], "none");
}

TEST_F(ControllerTest, OtherStartFailuresSendNoInspectionSnapshot) {
  auto c = Make();
  for (const Error& err : {
           MakeOpError(modernhotspot::ErrorCode("start_timeout"), modernhotspot::kPhaseStart),
           // The right code from another phase.
           MakeOpError(modernhotspot::ErrorCode("profile_not_found"), modernhotspot::kPhaseStart),
           MakeError("profile_not_found", "not a backend error"),
       }) {
    ControllerTestPeer::EmitModernInspectionSnapshot(*c, err);
  }
  EXPECT_TRUE(Captures().empty());
}

}  // namespace
}  // namespace vx::wifi::testing
