// The controller events of an attempt, the attempt start's engine event,
// and the Windows diagnostics snapshots, as their lines and events are
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;

// The tests call the controller's event methods through its test peer, without a real connect, and
// compare the printed lines as whole strings. Field order and left-out fields are therefore part
// of what is checked.
class AttemptEventsTest : public ControllerTest {};

// Builds one backend record. Count and duration default to 0 because many records carry only a
// code.
modernhotspot::Diagnostic Record(const char* code, const char* phase, const char* outcome,
                                 int64_t count = 0, int64_t duration_ms = 0) {
  return modernhotspot::Diagnostic{.code = modernhotspot::DiagnosticCode(code),
                                   .phase = modernhotspot::Phase(phase),
                                   .outcome = modernhotspot::Outcome(outcome),
                                   .count = count,
                                   .duration_ms = duration_ms};
}

TEST_F(AttemptEventsTest, AttemptsCountFromOneAndStartWithTheirEngineEvent) {
  auto c = Make();
  // Two attempts on one controller, so that the generation can be seen to go from 1 to 2 and the
  // second start can be compared with the first.
  ControllerTestPeer::BeginAttempt(*c, "modern");
  ControllerTestPeer::BeginAttempt(*c, "legacy");
  // A start line has no "reason", "step" or "detail" key: an empty value is left out, not written
  // as an empty string.
  EXPECT_THAT(lines_.ControllerEvents(),
              ElementsAre(R"({"schema":"wifi_controller_attempt_v2","generation":1,)"
                          R"("backend":"modern","operation":"attempt","outcome":"start",)"
                          R"("elapsed_ms":0})",
                          R"({"schema":"wifi_controller_attempt_v2","generation":2,)"
                          R"("backend":"legacy","operation":"attempt","outcome":"start",)"
                          R"("elapsed_ms":0})"));
  const auto starts = EventsOf(*c, "wifi_attempt_start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].result, "ok");
  EXPECT_EQ(starts[0].extra, (telemetry::Extra{{"mode", "hotspot"}, {"dhcp", false}}));
  // A legacy attempt without connection sharing runs the program's DHCP.
  EXPECT_EQ(starts[1].extra, (telemetry::Extra{{"mode", "hotspot"}, {"dhcp", true}}));
  // Each attempt opens a new telemetry session, which is what keeps the events of two attempts on
  // one controller apart.
  EXPECT_NE(starts[0].session, starts[1].session);
  // The status describes the latest attempt, so the backend is that of the second one.
  const Status s = c->Status();
  EXPECT_EQ(s.step, "attempt_start");
  EXPECT_EQ(s.backend, "legacy");
  EXPECT_EQ(ControllerTestPeer::AttemptStep(*c), "attempt_start");
}

TEST_F(AttemptEventsTest, AnOperationCarriesTheStepTheWholeMillisecondsAndTheLocalDetail) {
  auto c = Make();
  ControllerTestPeer::BeginAttempt(*c, "modern");
  // The start time is taken before the clock moves. The 1900 microseconds that follow are reported
  // as 1 ms, because the part below a millisecond is cut off and not rounded up to 2.
  const SteadyTime started = clock_.Now();
  clock_.Advance(1900us);
  // The step belongs to the attempt and stays until it is set again, so both operations below
  // carry it.
  ControllerTestPeer::SetAttemptStep(*c, "modern_prepare_pins");
  Error err = modernhotspot::MakeOpError(
      modernhotspot::ErrorCode("journal_failed"), modernhotspot::kPhaseJournal,
      MakeError("open C:\\ProgramData\\VivuZaruvuVeDa\\modern-hotspot-v2.json: denied"));
  // The error has three layers: the "pins" wrap, the operation error and a cause with a file path.
  // The detail keeps only the middle one, so the path does not reach the line.
  ControllerTestPeer::EmitControllerOperation(*c, "modern_prepare_pins", "failed", "journal_failed",
                                              Wrap(err, "pins"), started);
  // With no reason and no error, those two keys are absent. The step is still
  // "modern_prepare_pins" although the operation is another one, since it comes from the attempt
  // and not from the operation's name.
  ControllerTestPeer::EmitControllerOperation(*c, "engine_prepare", "ok", "", {}, started);
  const auto events = lines_.ControllerEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1],
            R"({"schema":"wifi_controller_attempt_v2","generation":1,"backend":"modern",)"
            R"("operation":"modern_prepare_pins","outcome":"failed","reason":"journal_failed",)"
            R"("elapsed_ms":1,"step":"modern_prepare_pins",)"
            R"("detail":"modernhotspot journal: journal_failed"})");
  EXPECT_EQ(events[2],
            R"({"schema":"wifi_controller_attempt_v2","generation":1,"backend":"modern",)"
            R"("operation":"engine_prepare","outcome":"ok","elapsed_ms":1,)"
            R"("step":"modern_prepare_pins"})");
  // An ordinary error has no operation error inside it, so its whole text is used, the part after
  // the colon included.
  EXPECT_EQ(LocalErrorDetail(MakeError("plain: cause")), "plain: cause");
}

TEST_F(AttemptEventsTest, TheCloseComesOnceAfterTheModernRecords) {
  // The backend's records are set before the attempt and are written only when it closes. Their
  // durations of 15 and 40 ms differ from the attempt's own, so a mix-up would show.
  modern_->SetDiagnostics({Record("pins_active", "prepare", "ok", 2, 15),
                           Record("band_unsupported", "start", "failed", 0, 40)});
  auto c = Make();
  ControllerTestPeer::BeginAttempt(*c, "modern");
  ControllerTestPeer::SetAttemptStep(*c, "modern_hotspot_start");
  clock_.Advance(2500ms);
  // The elapsed time of the close runs from BeginAttempt, so advancing the clock by 2500 ms gives
  // 2500.
  ControllerTestPeer::FinishAttemptEvent(*c, "failed", "band_unsupported", MakeError("no 5 GHz"));
  // A second close of the same attempt does nothing. The total therefore stays at four: the start,
  // two records and one close, and the reason "again" appears nowhere.
  ControllerTestPeer::FinishAttemptEvent(*c, "failed", "again", {});
  const auto events = lines_.ControllerEvents();
  ASSERT_EQ(events.size(), 4u);
  // A record keeps its own values: its code becomes the reason, its phase the step and its
  // duration the elapsed time. Its count of 2 is not written.
  EXPECT_EQ(events[1],
            R"({"schema":"wifi_controller_attempt_v2","generation":1,"backend":"modern",)"
            R"("operation":"modern_diagnostic","outcome":"ok","reason":"pins_active",)"
            R"("elapsed_ms":15,"step":"prepare"})");
  EXPECT_EQ(events[2],
            R"({"schema":"wifi_controller_attempt_v2","generation":1,"backend":"modern",)"
            R"("operation":"modern_diagnostic","outcome":"failed","reason":"band_unsupported",)"
            R"("elapsed_ms":40,"step":"start"})");
  // The close comes after the records and uses the attempt's step, so the steps of the records did
  // not replace it.
  EXPECT_EQ(events[3],
            R"({"schema":"wifi_controller_attempt_v2","generation":1,"backend":"modern",)"
            R"("operation":"attempt","outcome":"failed","reason":"band_unsupported",)"
            R"("elapsed_ms":2500,"step":"modern_hotspot_start","detail":"no 5 GHz"})");

  // A legacy attempt writes its close alone.
  ControllerTestPeer::BeginAttempt(*c, "legacy");
  ControllerTestPeer::FinishAttemptEvent(*c, "ready", "", {});
  const auto after = lines_.ControllerEvents();
  // Four earlier lines plus a start and a close make six. The modern records are still set on the
  // backend, but a legacy attempt does not write them.
  ASSERT_EQ(after.size(), 6u);
  // The step is back to "attempt_start": a new attempt does not inherit the step of the last one.
  EXPECT_EQ(after[5],
            R"({"schema":"wifi_controller_attempt_v2","generation":2,"backend":"legacy",)"
            R"("operation":"attempt","outcome":"ready","elapsed_ms":0,"step":"attempt_start"})");
}

TEST_F(AttemptEventsTest, AnEventThatCannotBeEncodedIsNotPrinted) {
  auto c = Make();
  ControllerTestPeer::BeginAttempt(*c, "gateway");
  // The byte 0xff cannot occur in UTF-8, so this detail cannot be put into a JSON line. The whole
  // event is dropped, not printed without its detail.
  ControllerTestPeer::EmitControllerOperation(*c, "gateway_preflight", "failed", "",
                                              MakeError("bad \xff byte"), clock_.Now());
  // The one line left is the attempt's start.
  EXPECT_EQ(lines_.ControllerEvents().size(), 1u);
}

TEST_F(AttemptEventsTest, TheKnownSecretsAreTheHotspotsNameAndPassphrase) {
  Options o = TestOptions();
  // The name is deliberately a prefix of the passphrase. If the name were replaced first,
  // "questpass1" would become "<redacted>pass1" and leave part of the passphrase in the text.
  o.ssid = "quest";
  o.pass = "questpass1";
  auto c = Make(std::move(o));
  // The name is replaced inside other words too, which turns "request" into "re<redacted>". The
  // token value is neither of the two configured secrets, yet it is also hidden because it follows
  // "token=".
  EXPECT_EQ(ControllerTestPeer::SafeDiagnosticError(
                *c, MakeError("request for questpass1 failed: token=abc")),
            "re<redacted> for <redacted> failed: token=<redacted>");
}

// These tests look at two lists: the events sent, and Captures(), which names the probes that were
// asked for. A snapshot can send an event without probing anything.
class DiagnosticSnapshotTest : public ControllerTest {
 protected:
  // The profile is collected in the background, so a test must wait here before it reads the
  // events. No signal means that no profile was started. A failed ASSERT leaves only this helper,
  // not the test that called it.
  static void WaitForProfile(Controller& c) {
    DoneSignal done = ControllerTestPeer::ProfileDone(c);
    ASSERT_TRUE(done);
    ASSERT_TRUE(done->Wait(WithTimeout(Context(), 10s).first));
  }
};

TEST_F(DiagnosticSnapshotTest, OneSystemProfilePerSession) {
  auto c = Make();
  // Without a session there is nothing to attach a profile to, so nothing is started and no done
  // signal exists.
  ControllerTestPeer::EmitSystemProfileOnce(*c, "");
  EXPECT_FALSE(ControllerTestPeer::ProfileDone(*c));
  ControllerTestPeer::BeginAttempt(*c, "modern");
  WaitForProfile(*c);
  const std::string session = EventsOf(*c, "wifi_attempt_start").at(0).session;
  // Asking again for a session that already has its profile adds nothing. The second capture
  // counted below comes from the second attempt, which has a new session.
  ControllerTestPeer::EmitSystemProfileOnce(*c, session);
  ControllerTestPeer::BeginAttempt(*c, "modern");
  WaitForProfile(*c);
  EXPECT_THAT(Captures(), ElementsAre("process_start+system", "process_start+system"));
  const auto profiles = EventsOf(*c, "windows_system_profile");
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].session, session);
  EXPECT_EQ(profiles[0].extra["snapshot_timing"], "process_start_async");
  EXPECT_EQ(profiles[0].result, "ok");
}

TEST_F(DiagnosticSnapshotTest, NothingIsCapturedAtAVersionWithoutDiagnostics) {
  Options o = TestOptions();
  // The attempt and the direct snapshot calls below would all capture at a version that has the
  // diagnostics.
  o.engine.version = "1.9.5";
  auto c = Make(std::move(o));
  ControllerTestPeer::BeginAttempt(*c, "legacy");
  ControllerTestPeer::EmitHotspotSnapshot(*c, "start_failed", "fail", 0);
  ControllerTestPeer::EmitHotspotSnapshotAsyncExtra(*c, "start_failed", "command_return", "fail", 0,
                                                    telemetry::Extra::object());
  // The controller is destroyed before the check, so a capture made at any point of its life, its
  // destruction included, would be noticed.
  c.reset();
  EXPECT_TRUE(Captures().empty());
}

TEST_F(DiagnosticSnapshotTest, ACachedSnapshotsTimingFollowsTheAdapterPolls) {
  auto c = Make();
  // No adapter list is cached yet, so this snapshot is stamped with the time the command returned.
  // The same phase after the cache is filled gives "adapter_poll_return".
  ControllerTestPeer::EmitHotspotSnapshot(*c, "start_failed", "fail", 0);
  // From here on the snapshots are described from this list and not from a new probe.
  ControllerTestPeer::CacheDiagnosticAdapters(
      *c, {winnet::Adapter{.friendly_name = "Local Area Connection* 2",
                           .description = "Microsoft Hosted Network Virtual Adapter"}});
  ControllerTestPeer::EmitHotspotSnapshot(*c, "start_failed", "fail", 120);
  ControllerTestPeer::EmitHotspotSnapshot(*c, "pre_start", "ok", 0);
  ControllerTestPeer::EmitHotspotSnapshot(*c, "pre_teardown", "ok", 0);
  ControllerTestPeer::EmitHotspotSnapshot(*c, "post_start", "ok", 0);
  const auto snaps = EventsOf(*c, "windows_hotspot_snapshot");
  ASSERT_EQ(snaps.size(), 5u);
  std::vector<std::string> timings;
  for (const auto& e : snaps) timings.push_back(e.extra["snapshot_timing"].get<std::string>());
  // The order follows the five calls above. Before a start or a teardown the timing is the phase
  // name with "_cached"; for "post_start" and a later failure it is that of the adapter poll.
  EXPECT_THAT(timings, ElementsAre("command_return", "adapter_poll_return", "pre_start_cached",
                                   "pre_teardown_cached", "adapter_poll_return"));
  // A failed snapshot gets a code made from its phase, "start_failed" giving
  // "hotspot_start_failed"; a snapshot with the result "ok" has none.
  EXPECT_EQ(snaps[0].error_code, "hotspot_start_failed");
  EXPECT_EQ(snaps[2].error_code, "");
  // The cached form probes nothing.
  EXPECT_TRUE(Captures().empty());
}

TEST_F(DiagnosticSnapshotTest, AnAsynchronousSnapshotWritesTheCallersFieldsOverTheCapture) {
  auto c = Make();
  // The extra fields include "capture_phase", which the capture also fills in, so the test shows
  // which of the two wins.
  ControllerTestPeer::EmitHotspotSnapshotAsyncExtra(
      *c, "start_failed", "command_return", "fail", 0,
      telemetry::Extra{{"physical_wifi_count", 1}, {"capture_phase", "overridden"}});
  // The call returns before the event is written, so the test polls for it. Reading the list at
  // once could find it empty.
  ASSERT_TRUE(
      telemetry::Eventually([&] { return EventsOf(*c, "windows_hotspot_snapshot").size() == 1; }));
  const auto snap = EventsOf(*c, "windows_hotspot_snapshot").at(0);
  EXPECT_EQ(snap.result, "fail");
  EXPECT_EQ(snap.error_code, "hotspot_start_failed");
  EXPECT_EQ(snap.extra["snapshot_timing"], "command_return");
  EXPECT_EQ(snap.extra["capture_phase"], "overridden");
  EXPECT_EQ(snap.extra["physical_wifi_count"], 1);
  // The probe itself still ran under the phase it was called with; the caller's value changed only
  // the field in the event.
  EXPECT_THAT(Captures(), ElementsAre("start_failed"));
}

}  // namespace
}  // namespace vx::wifi::testing
