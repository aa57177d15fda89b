// The Mobile Hotspot diagnostics: the profile summary, a failure's phase,
// domain and native code, the start and clean-up events field by field,
// and when the controller sends them.
#include "wifi/reporting/modern_v2.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "modernhotspot/winrt/abi_error.h"
#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

namespace mh = modernhotspot;
using ::testing::ElementsAre;

// Phase and outcome are fixed because the tests here vary only the code, the numbers and the
// attached trace.
mh::Diagnostic Rec(const char* code, int64_t count = 0, int64_t duration_ms = 0,
                   std::shared_ptr<const mh::WinRTOperationTrace> trace = nullptr) {
  return mh::Diagnostic{.code = mh::DiagnosticCode(code),
                        .phase = mh::Phase("start"),
                        .outcome = mh::Outcome("ok"),
                        .count = count,
                        .duration_ms = duration_ms,
                        .operation = std::move(trace)};
}

// A trace of a start that succeeded. The tests change single fields to make failures, and the
// fields not set here show up in the events as zero, false or empty.
mh::WinRTOperationTrace Trace(uint64_t generation) {
  mh::WinRTOperationTrace t;
  t.operation_generation = generation;
  t.pre.tethering_state = mh::OperationalState("off");
  t.pre.profile_source = mh::ProfileSource("connection_profiles");
  t.pre.profile_match_count = 1;
  t.pre.radio_state = mh::RadioState("on");
  t.pre.wifi_access = "allowed";
  t.pre.capability = mh::Capability("enabled");
  t.pre.requested_band = mh::TetheringBand("auto");
  t.pre.band_readback = mh::TetheringBand("auto");
  t.pre.ics_state = "running";
  t.pre.driver_provider = "Intel";
  t.result.status = mh::WinRTStatus("success");
  t.result.hresult_family = mh::NativeFailureFamily("none");
  t.result.additional_error_class = mh::AdditionalErrorClass("none");
  t.result.failure_layer = mh::OperationFailureLayer("none");
  t.result.action = mh::WinRTAction("none");
  t.result.async_elapsed_ms = 800;
  return t;
}

// The event of the start operation, from which the start report takes its result, code and
// duration. The elapsed time may be negative, which one test uses.
ControllerAttemptEvent StartEvent(const char* outcome, const char* reason, int64_t elapsed) {
  return ControllerAttemptEvent{.generation = 1,
                                .backend = "modern",
                                .operation = "modern_start_tethering",
                                .outcome = outcome,
                                .reason = reason,
                                .elapsed_ms = elapsed};
}

// The records can hold more than one run, and "pins_active" marks where each begins. Only the part
// from the last marker on is summarised.
TEST(ModernProfileSummaryTest, UsesTheRecordsFromTheLastPinsActiveOn) {
  // The first run differs on purpose, with 9 attempts, a source of both and a TUN that is down, so
  // that any value carried over from it can be recognised.
  const std::vector<mh::Diagnostic> records = {Rec("pins_active"),
                                               Rec("profile_wait_attempts", 9),
                                               Rec("profile_source_both"),
                                               Rec("tun_oper_down"),
                                               Rec("pins_active"),
                                               Rec("profile_wait_attempts", 3),
                                               Rec("profile_wait_elapsed", 0, 1200),
                                               Rec("profile_match_count", 1),
                                               Rec("profile_candidate_count", 4),
                                               Rec("tun_guid_match", 1),
                                               Rec("tun_luid_match", 2),
                                               Rec("tun_media_connected"),
                                               Rec("tun_compartment_default"),
                                               Rec("tun_metric_known", 1),
                                               Rec("tun_interface_metric", 5),
                                               Rec("something_else", 77)};
  const ModernProfileSummary s = SummarizeModernProfile(records);
  // The value is 3 and not 9 or 12: the earlier run is neither kept nor added.
  EXPECT_EQ(s.profile_wait_attempts, 3);
  EXPECT_EQ(s.profile_wait_elapsed_ms, 1200);
  EXPECT_EQ(s.profile_match_count, 1);
  EXPECT_EQ(s.profile_candidate_count, 4);
  // Only the first run recorded a source, so the summary falls back to "none". The empty TUN
  // status below comes about in the same way.
  EXPECT_EQ(s.profile_source, "none");
  EXPECT_TRUE(s.tun_guid_match);
  EXPECT_FALSE(s.tun_luid_match);  // a count of 2 is no match
  EXPECT_EQ(s.tun_oper_status, "");
  EXPECT_EQ(s.tun_media_state, "connected");
  EXPECT_EQ(s.tun_compartment, "default");
  EXPECT_TRUE(s.tun_metric_known);
  EXPECT_EQ(s.tun_interface_metric, 5);
  // Having no records, and so no marker either, gives the default summary and not a failure.
  EXPECT_EQ(SummarizeModernProfile({}), ModernProfileSummary{});
}

// One table checks the three questions asked about an error: in which phase it arose, which domain
// its cause belongs to, and whether there is a native code.
TEST(ModernV2ErrorTest, PhaseDomainAndNativeCode) {
  struct Case {
    Error err;
    const char* phase;
    const char* domain;
    std::optional<int64_t> native;
  };
  // As a signed 32-bit value this is negative, -2147024891. The expected native code is the
  // positive 0x80070005, 2147942405, so the HRESULT must be read as unsigned before it is widened
  // to 64 bits.
  const Error abi = mh::winrt::ErrorForHR("StartTetheringAsync", static_cast<int32_t>(0x80070005));
  // The phase of an operation error is translated: gate to "preflight", journal to "prepare",
  // start to "invoke" and stop to "cleanup". Other errors get "verify". An operation error without
  // a native cause is in the "winrt" domain, while an HRESULT or Win32 cause decides the domain
  // and supplies the number. A deadline is recognised through its wrap.
  const Case cases[] = {
      {{}, "verify", "none", std::nullopt},
      {mh::MakeOpError(mh::ErrorCode("feature_disabled"), mh::kPhaseGate), "preflight", "winrt",
       std::nullopt},
      {mh::MakeOpError(mh::ErrorCode("journal_failed"), mh::kPhaseJournal), "prepare", "winrt",
       std::nullopt},
      {mh::MakeOpError(mh::ErrorCode("start_failed"), mh::kPhaseStart, abi), "invoke", "hresult",
       0x80070005},
      {mh::MakeOpError(mh::ErrorCode("stop_failed"), mh::kPhaseStop, Win32Error(1168)), "cleanup",
       "win32", 1168},
      {Wrap(DeadlineExceeded(), "start"), "verify", "timeout", std::nullopt},
      {MakeError("plain"), "verify", "internal", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModernV2Phase(c.err), c.phase) << c.err.text();
    EXPECT_EQ(ModernV2Domain(c.err), c.domain) << c.err.text();
    EXPECT_EQ(ModernV2NativeCode(c.err), c.native) << c.err.text();
  }
}

// With a trace the start is reported as two events: the state before the call, and then the
// result.
TEST(ModernStartV2Test, ASuccessWithATraceSendsPreThenComplete) {
  auto trace = std::make_shared<const mh::WinRTOperationTrace>(Trace(4));
  // The trace travels on the "winrt_operation" record, while the profile and TUN values come from
  // the other records.
  const std::vector<mh::Diagnostic> records = {Rec("pins_active"), Rec("profile_match_count", 1),
                                               Rec("tun_oper_up"),
                                               Rec("winrt_operation", 0, 0, trace)};
  const ModernStartV2 v2 = BuildModernStartV2({}, records, StartEvent("ok", "", 900));
  ASSERT_TRUE(v2.trace);
  // The generation of 4 shows that the trace is the one taken from the records.
  EXPECT_EQ(v2.trace->operation_generation, 4u);
  ASSERT_TRUE(v2.pre);
  EXPECT_EQ(v2.pre->result, "ok");
  EXPECT_EQ(v2.pre->extra["capture_phase"], "pre_start");
  // The whole object is compared. Its values are those read before the call, next to fixed ones
  // such as the backend and the name; the phase is still "preflight" and the elapsed time 0.
  EXPECT_EQ(
      v2.pre->extra["operation"],
      (telemetry::Extra{{"backend", "winrt_tethering"}, {"name", "hotspot_start"},
                        {"phase", "preflight"},         {"error_domain", "none"},
                        {"timed_out", false},           {"attempt_elapsed_ms", 0},
                        {"operation_generation", 4},    {"snapshot_phase", "pre"},
                        {"tethering_state", "off"},     {"profile_source", "connection_profiles"},
                        {"profile_match_count", 1},     {"profile_candidate_count", 0},
                        {"adapter_match_count", 0},     {"radio_state", "on"},
                        {"wifi_access", "allowed"},     {"capability", "enabled"},
                        {"requested_band", "auto"},     {"band_readback", "auto"},
                        {"ics_state", "running"},       {"concurrent_op", false},
                        {"driver_provider", "Intel"}}));
  EXPECT_EQ(v2.start.step, "hotspot_start");
  EXPECT_EQ(v2.start.result, "ok");
  EXPECT_EQ(v2.start.code, "");
  EXPECT_EQ(v2.start.message, "");
  // The duration is the 900 ms of the controller's event, not the 800 ms the trace gives for the
  // asynchronous call.
  EXPECT_EQ(v2.start.duration_ms, 900);
  EXPECT_EQ(v2.start.extra["diag_schema"], "windows_hotspot_v2");
  EXPECT_EQ(v2.start.extra["capture_phase"], "post_start");
  // The trace reports no failing layer, so the result's phase is "complete".
  EXPECT_EQ(v2.start.extra["operation"]["phase"], "complete");
  EXPECT_EQ(v2.start.extra["operation"]["snapshot_phase"], "result");
  EXPECT_EQ(v2.start.extra["operation"]["winrt_status"], "success");
  // The trace has no native code marked as present, so the key is left out and not written as 0,
  // which could be read as a real code.
  EXPECT_FALSE(v2.start.extra["operation"].contains("native_code"));
  // This part comes from the records: the match count of 1 from "profile_match_count" and the
  // status "up" from "tun_oper_up". Values that nobody recorded stay in the object as zero, false
  // or empty.
  EXPECT_EQ(v2.start.extra["matching"], (telemetry::Extra{{"configured_match", "tun_guid"},
                                                          {"strict_match_count", 1},
                                                          {"candidate_count", 0},
                                                          {"selected", true},
                                                          {"appeared_after_ms", 0},
                                                          {"network_change_generation", 0},
                                                          {"tun_guid_match", false},
                                                          {"tun_luid_match", false},
                                                          {"tun_ifindex_match", false},
                                                          {"tun_oper_status", "up"},
                                                          {"tun_media_state", ""},
                                                          {"tun_compartment", ""},
                                                          {"tun_unicast_count", 0},
                                                          {"tun_target_route_count", 0},
                                                          {"tun_metric_known", false},
                                                          {"tun_interface_metric", 0}}));
}

// The same deadline error is reported twice, first with nothing else known and then joined with an
// error that carries a trace.
TEST(ModernStartV2Test, ADeadlineDecidesUnlessATraceIsKnown) {
  const Error late = Wrap(DeadlineExceeded(), "start tethering");
  // The one record sets attempts to 2 in the message, and the rest of the message shows the
  // defaults. The elapsed time of -5 is raised to 0 in the duration.
  const ModernStartV2 bare = BuildModernStartV2(late, {Rec("profile_wait_attempts", 2)},
                                                StartEvent("failed", "missing_session", -5));
  EXPECT_FALSE(bare.trace);
  // The event for the state before the start is built from the trace, so without a trace there is
  // none.
  EXPECT_FALSE(bare.pre);
  EXPECT_EQ(bare.start.result, "fail");
  // The event's reason becomes the code when there is one; the traced case below has an empty
  // reason and takes the code from the error.
  EXPECT_EQ(bare.start.code, "missing_session");
  EXPECT_EQ(bare.start.message,
            "profile_poll attempts=2 source=none final=0 candidates=0 elapsed_ms=0");
  EXPECT_EQ(bare.start.duration_ms, 0);
  EXPECT_EQ(bare.start.extra["capture_phase"], "start_failed");
  EXPECT_EQ(bare.start.extra["operation"]["timed_out"], true);
  EXPECT_EQ(bare.start.extra["operation"]["error_domain"], "timeout");
  // With neither a trace nor a TUN record, the TUN fields are left out, so a TUN that was not
  // looked at cannot be taken for one with an empty status.
  EXPECT_FALSE(bare.start.extra["matching"].contains("tun_oper_status"));

  mh::WinRTOperationTrace t = Trace(7);
  t.result.failure_layer = mh::OperationFailureLayer("wait");
  t.result.hresult_family = mh::NativeFailureFamily("win32");
  t.result.native_code = 1460;
  // The flag, and not a value other than 0, says that a native code exists, so it must be set
  // along with the number.
  t.result.native_code_present = true;
  // No records are passed to the call below, so the trace has to be found inside the joined error.
  Error traced = Join({late, mh::NewWinRTOperationError(mh::ErrorCode("start_timeout"), {}, t)});
  const ModernStartV2 with = BuildModernStartV2(traced, {}, StartEvent("failed", "", 30));
  ASSERT_TRUE(with.trace);
  EXPECT_EQ(with.start.code, "start_timeout");
  // The joined deadline would make this true, as in the bare case. With a trace, its own account
  // counts: a Win32 failure in the "wait" layer.
  EXPECT_EQ(with.start.extra["operation"]["timed_out"], false);
  EXPECT_EQ(with.start.extra["operation"]["error_domain"], "win32");
  EXPECT_EQ(with.start.extra["operation"]["phase"], "wait");
  EXPECT_EQ(with.start.extra["operation"]["native_code"], 1460);
  ASSERT_TRUE(with.pre);
  // The event for the state before the start carries the code of the failed start as well.
  EXPECT_EQ(with.pre->code, "start_timeout");
}

// The layer stays "enum" in both calls, so it does not fail the event by itself. The event fails
// with the status "status_unavailable" and its code, and is "ok" once the status is "success".
TEST(ModernStartV2Test, AnEnumerationThatFoundNoStatusFailsItsPreStart) {
  mh::WinRTOperationTrace t = Trace(2);
  t.result.failure_layer = mh::OperationFailureLayer("enum");
  t.result.status = mh::WinRTStatus("status_unavailable");
  EXPECT_EQ(BuildModernStartPreV2("status_unavailable", t, {}).result, "fail");
  t.result.status = mh::WinRTStatus("success");
  EXPECT_EQ(BuildModernStartPreV2("", t, {}).result, "ok");
}

// What is left over is gathered from three places: the cleanup's own list, the adapters and
// sharing state seen afterwards, and the stop error together with the steps that were verified.
TEST(ModernCleanupV2Test, ReportsTheResidueInItsOrder) {
  mh::WinRTOperationCleanup cleanup;
  winnet::DiagnosticSnapshot snap;
  // When nothing is left the list holds "none", so the report still states a result and is not
  // empty.
  EXPECT_THAT(CleanupResidualList({}, cleanup, snap), ElementsAre("none"));
  // "none" is dropped when something else is reported, and "radio" is not passed on to the report.
  cleanup.residual = {mh::ResidualKind("none"), mh::ResidualKind("route_journal"),
                      mh::ResidualKind("radio")};
  EXPECT_THAT(CleanupResidualList({}, cleanup, snap), ElementsAre("route_journal"));
  cleanup.residual.clear();
  // Sharing that is still active gives "ics", and a Wi-Fi Direct adapter that is up gives
  // "hotspot_adapter". The stop error adds "route_journal", because no step shows that the journal
  // was checked.
  snap.residue = winnet::ResidueProfile{.active_ics = true};
  snap.adapters = {winnet::AdapterProfile{.type = "wifi_direct", .status = "up"}};
  EXPECT_THAT(CleanupResidualList(MakeError("stop"), cleanup, snap),
              ElementsAre("ics", "hotspot_adapter", "route_journal"));
  // With the journal verified, the same stop error no longer counts as a leftover journal, and an
  // adapter that is down is no residue. Only "ics" remains.
  cleanup.stop_steps = {mh::CleanupStep("journal_verify_ok")};
  snap.adapters[0].status = "down";
  EXPECT_THAT(CleanupResidualList(MakeError("stop"), cleanup, snap), ElementsAre("ics"));
}

// These tests go through the controller, to show when it sends the events whose contents are
// tested above.
class ModernDiagnosticsTest : public ControllerTest {
 protected:
  // The option is the only difference from the usual test setup.
  std::unique_ptr<Controller> MakeV2(bool v2) {
    Options o = TestOptions();
    o.modern_telemetry_v2 = v2;
    return Make(std::move(o));
  }
};

TEST_F(ModernDiagnosticsTest, AStartThenItsCleanupOnlyWithTheOptionOn) {
  // The backend keeps these records for both passes of the loop, so the missing events of the
  // first pass cannot be due to missing input.
  modern_->SetDiagnostics(
      {Rec("pins_active"),
       Rec("winrt_operation", 0, 0, std::make_shared<mh::WinRTOperationTrace>(Trace(3)))});
  for (bool v2 : {false, true}) {
    auto c = MakeV2(v2);
    ControllerTestPeer::BeginAttempt(*c, "modern");
    ControllerTestPeer::EmitControllerOperation(*c, "modern_start_tethering", "ok", "", {},
                                                clock_.Now());
    mh::WinRTOperationCleanup cleanup{.owned_by_us = true,
                                      .stop_steps = {mh::CleanupStep("journal_verify_ok")}};
    // The cleanup uses the trace kept from the start above, so the two calls must come in this
    // order.
    ControllerTestPeer::EmitModernCleanupV2(*c, {}, cleanup);
    const auto events = EventsOf(*c, "hotspot_start");
    if (!v2) {
      EXPECT_TRUE(events.empty());
      // With the option off the trace is not kept either, so a cleanup has nothing to build on.
      EXPECT_FALSE(ControllerTestPeer::OperationTrace(*c));
      continue;
    }
    // All three share the step "hotspot_start" and are told apart by the capture phase: two from
    // the start and one from the cleanup.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].extra["capture_phase"], "pre_start");
    EXPECT_EQ(events[1].extra["capture_phase"], "post_start");
    EXPECT_EQ(events[2].extra["capture_phase"], "post_cleanup");
    EXPECT_EQ(events[2].result, "ok");
    EXPECT_EQ(events[2].extra["operation"]["residual"], telemetry::Extra::array({"none"}));
    EXPECT_EQ(events[2].extra["operation"]["owned_by_us"], false);  // the record's own flag
    // The profile and TUN matching belongs to the start, so the cleanup event does not repeat it.
    EXPECT_FALSE(events[2].extra.contains("matching"));
    // The cleanup is written back into the kept trace, with the residue as worked out for the
    // event and not the empty list passed in.
    auto kept = ControllerTestPeer::OperationTrace(*c);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->cleanup.residual, std::vector<mh::ResidualKind>{mh::ResidualKind("none")});
    // Contains and not ElementsAre, because beginning an attempt captures the system profile too.
    EXPECT_THAT(Captures(), ::testing::Contains("post_cleanup+system"));
  }
}

// A cleanup is reported only as the end of a start that was reported; without one, even a failed
// stop sends no event.
TEST_F(ModernDiagnosticsTest, ACleanupWithoutAStartDiagnosticSendsNothing) {
  auto c = MakeV2(true);
  ControllerTestPeer::BeginAttempt(*c, "modern");
  ControllerTestPeer::EmitModernCleanupV2(*c, MakeError("stop failed"), {});
  EXPECT_TRUE(EventsOf(*c, "hotspot_start").empty());
  // Another backend's start sends nothing either.
  ControllerTestPeer::BeginAttempt(*c, "legacy");
  // The operation's name is the modern one, but the attempt was begun as "legacy", and it is the
  // attempt's backend that decides.
  ControllerTestPeer::EmitControllerOperation(*c, "modern_start_tethering", "ok", "", {},
                                              clock_.Now());
  EXPECT_TRUE(EventsOf(*c, "hotspot_start").empty());
}

}  // namespace
}  // namespace vx::wifi::testing
