/*
 * Checks how a failed hotspot start is classified and when it is tried again. A WinRT status picks
 * an error code and a recovery action; the trace and error normalizers fill in what the platform
 * left unset; the policy then prepares the recovery and starts at most once more. The first tests
 * call these functions directly, the later ones run the whole policy against a scripted fake
 * platform and a real journal store. The action, code and failure layer have to agree between the
 * result's trace and the returned error.
 */
#include "modernhotspot/start_policy.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "journal_samples.h"
#include "modernhotspot/op_error.h"

namespace vx::modernhotspot::testing {
namespace {

using namespace std::chrono_literals;

// Only the first four statuses carry an action. Matching is exact and case-sensitive: "Already_On"
// and the empty string fall through to none and start_failed, while "other" and "unknown" are
// known words with a code of their own. "success" has no failure code, so it also gives
// start_failed.
TEST(StartPolicyTablesTest, ActionsAndCodes) {
  struct Case {
    const char* status;
    const char* action;
    const char* code;
  };
  const Case cases[] = {
      {"already_on", "reject_foreign_hotspot", "foreign_hotspot"},
      {"wifi_device_off", "wait_radio_device_arrival", "wifi_off"},
      {"band_interference", "retry_24ghz", "band_interference"},
      {"operation_in_progress", "wait_existing_operation", "operation_in_progress"},
      {"other", "none", "winrt_status_unknown"},
      {"unknown", "none", "winrt_status_unknown"},
      {"radio_restriction", "none", "radio_restriction"},
      {"status_unavailable", "none", "status_unavailable"},
      {"bluetooth_device_off", "none", "bluetooth_off"},
      {"entitlement_check_failure", "none", "entitlement_required"},
      {"entitlement_check_timeout", "none", "entitlement_timeout"},
      {"mobile_broadband_device_off", "none", "mobile_broadband_off"},
      {"network_limited_connectivity", "none", "network_limited"},
      {"success", "none", "start_failed"},
      {"Already_On", "none", "start_failed"},
      {"", "none", "start_failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartActionForStatus(WinRTStatus(c.status)).str(), c.action) << c.status;
    EXPECT_EQ(OperationStatusCode(WinRTStatus(c.status)).str(), c.code) << c.status;
  }
}

TEST(StartPolicyTablesTest, BoundedElapsedMilliseconds) {
  const SteadyTime now = SteadyClock::now();
  // The result is clamped at both ends and rounded down: 11 minutes would be 660000 ms and is cut
  // to 600000, a start time in the future gives 0 instead of a negative number, and 1500 us gives
  // 1.
  EXPECT_EQ(BoundedElapsedMilliseconds(now - 11min, now), 600000);
  EXPECT_EQ(BoundedElapsedMilliseconds(now + 1s, now), 0);
  EXPECT_EQ(BoundedElapsedMilliseconds(now - 1500us, now), 1);
}

// A layer already set on the OpError wins, even through a wrap. Without one, a deadline or a
// cancel anywhere in the chain means the wait layer; any other error, or none at all, means the
// result layer.
TEST(StartPolicyTablesTest, FailureLayerForError) {
  OpError with_layer;
  with_layer.failure_layer = kLayerInvoke;
  EXPECT_EQ(FailureLayerForError(Wrap(MakeOpError(with_layer), "x")), kLayerInvoke);
  EXPECT_EQ(FailureLayerForError(MakeOpError(kCodeStartFailed, kPhaseStart, DeadlineExceeded())),
            kLayerWait);
  EXPECT_EQ(FailureLayerForError(Wrap(ContextCanceled(), "start")), kLayerWait);
  EXPECT_EQ(FailureLayerForError(MakeError("native")), kLayerResult);
  EXPECT_EQ(FailureLayerForError({}), kLayerResult);
}

// Generation 12 is the value to look for: a trace that shows it took its generation from the
// request, because the traces filled in by hand use other numbers.
Request SomeRequest() {
  return Request{.generation = 12,
                 .attempt_id = kAttempt,
                 .tun_adapter_guid = kTunGuid,
                 .public_profile_guid = kTunGuid,
                 .wifi_adapter_guid = kWiFiGuid,
                 .ssid = "vx-hotspot",
                 .passphrase = "correct horse",
                 .pins = {SamplePin()}};
}

TEST(NormalizedStartTraceTest, DefaultsAndDerivedStatus) {
  struct Case {
    EnumValue<OperationStatusTag> status;
    const char* winrt;
    int32_t code;
  };
  // The platform gives only its coarse operation status here, so the WinRT status and its code are
  // both derived from it. Not owned, for example, becomes already_on with code 9. Fields that
  // nobody set must read as unknown or none, not as empty strings.
  const Case cases[] = {{kOperationSuccess, "success", 0},
                        {kOperationNotOwned, "already_on", 9},
                        {kOperationFailed, "status_unavailable", -1}};
  for (const Case& c : cases) {
    StartResult r;
    r.operation_status = c.status;
    WinRTOperationTrace t = NormalizedStartTrace({}, SomeRequest(), r);
    EXPECT_EQ(t.operation_generation, 12u);
    EXPECT_EQ(t.result.status.str(), c.winrt);
    EXPECT_EQ(t.result.status_code, c.code);
    EXPECT_EQ(t.pre.tethering_state, kStateUnknown);
    EXPECT_EQ(t.pre.radio_state, kRadioUnknown);
    EXPECT_EQ(t.pre.wifi_access, "unknown");
    EXPECT_EQ(t.pre.capability, kCapabilityUnknown);
    EXPECT_EQ(t.pre.requested_band, kBandUnknown);
    EXPECT_EQ(t.pre.band_readback, kBandUnknown);
    EXPECT_EQ(t.pre.ics_state, "unknown");
    EXPECT_EQ(t.pre.profile_source, kProfileSourceNone);
    EXPECT_EQ(t.result.hresult_family, kFamilyNone);
    EXPECT_EQ(t.result.additional_error_class, kErrorClassNone);
    EXPECT_EQ(t.result.action, kActionNone);
    EXPECT_EQ(t.result.failure_layer, kLayerResult);
  }
  // What is set stays; the error's own trace wins over the result's.
  StartResult r;
  // Generation 3 must survive although the request says 12: defaults fill gaps and never
  // overwrite.
  r.operation.operation_generation = 3;
  r.operation.pre.radio_state = kRadioHardwareOff;
  r.operation.result.status = kWinRTStatusWiFiDeviceOff;
  WinRTOperationTrace kept = NormalizedStartTrace({}, SomeRequest(), r);
  EXPECT_EQ(kept.operation_generation, 3u);
  EXPECT_EQ(kept.pre.radio_state, kRadioHardwareOff);
  EXPECT_EQ(kept.result.status, kWinRTStatusWiFiDeviceOff);
  // The error's trace competes with r, which still holds generation 3 and wifi_device_off.
  // Generation 8 and band_interference in the outcome show that the error's trace was taken.
  WinRTOperationTrace own;
  own.operation_generation = 8;
  own.result.status = kWinRTStatusBandInterference;
  own.result.failure_layer = kLayerInvoke;
  WinRTOperationTrace from_error = NormalizedStartTrace(
      NewWinRTOperationError(kCodeBandInterference, {}, own), SomeRequest(), r);
  EXPECT_EQ(from_error.operation_generation, 8u);
  EXPECT_EQ(from_error.result.status, kWinRTStatusBandInterference);
  EXPECT_EQ(from_error.result.failure_layer, kLayerInvoke);

  // With no answer to normalize, the trace is built from the request alone: it keeps generation 12
  // and puts the failure in the wait layer.
  WinRTOperationTrace unavailable = UnavailableStartTrace(SomeRequest());
  EXPECT_EQ(unavailable.result.failure_layer, kLayerWait);
  EXPECT_EQ(unavailable.result.status, kWinRTStatusStatusUnavailable);
  EXPECT_EQ(unavailable.result.status_code, -1);
  EXPECT_EQ(unavailable.operation_generation, 12u);
}

TEST(NormalizeStartErrorTest, CodeOfTheErrorOrOfTheStatus) {
  StartResult ok;
  ok.operation_status = kOperationSuccess;
  EXPECT_FALSE(NormalizeStartError({}, ok));

  // Every case below shares this result, so a code of radio_restriction can only come from its
  // status, and generation 5 only from its trace.
  StartResult failed;
  failed.operation_status = kOperationFailed;
  failed.operation.result.status = kWinRTStatusRadioRestriction;
  failed.operation.operation_generation = 5;
  struct Case {
    const char* name;
    Error err;
    const char* code;
  };
  // The generic start_failed gives way to the more precise code of the status, while a specific
  // code such as band_unsupported is kept. Whatever error came in, even none, stays attached as
  // the cause.
  const Case cases[] = {
      {"status only", {}, "radio_restriction"},
      {"plain error", MakeError("native"), "radio_restriction"},
      {"start_failed refined", MakeOpError(kCodeStartFailed, kPhaseStart), "radio_restriction"},
      {"own code kept", MakeOpError(kCodeBandUnsupported, kPhaseStart), "band_unsupported"},
  };
  for (const Case& c : cases) {
    Error err = NormalizeStartError(c.err, failed);
    const OpError* op = FirstOpError(err);
    ASSERT_NE(op, nullptr) << c.name;
    EXPECT_EQ(op->code.str(), c.code) << c.name;
    EXPECT_EQ(op->phase, kPhaseStart) << c.name;
    EXPECT_EQ(op->operation_generation, 5u) << c.name;
    EXPECT_TRUE(op->cause.SameAs(c.err)) << c.name;
  }
  // A success with an error is a failure too.
  EXPECT_EQ(ErrorCodeOf(NormalizeStartError(MakeError("x"), ok)), kCodeStartFailed);
}

// Builds the answer of a failing platform with the same trace in the result and in the error, so
// that the policy sees no contradiction between them. The generation matches the one in
// SomeRequest.
StartAnswer Failed(EnumValue<WinRTStatusTag> status, int32_t code) {
  StartAnswer a;
  a.result.operation_status = kOperationFailed;
  a.result.operation.operation_generation = 12;
  a.result.operation.result.status = status;
  a.result.operation.result.status_code = code;
  a.error = NewWinRTOperationError(OperationStatusCode(status), {}, a.result.operation);
  return a;
}

// The fixture's store is a real journal that tests can plant or corrupt before Run, which matters
// for the already_on path.
class PolicyTest : public JournalStoreTest {
 protected:
  StartAnswer Run(FakePlatform& fake) {
    return StartWithRecoveryPolicy(Context::Background(), fake, *store_, SomeRequest());
  }
};

TEST_F(PolicyTest, ExactlyOneMoreStartForEachRetryableStatus) {
  struct Case {
    EnumValue<WinRTStatusTag> status;
    int32_t code;
    const char* action;
    size_t starts;
  };
  const Case cases[] = {
      {kWinRTStatusWiFiDeviceOff, 3, "wait_radio_device_arrival", 2},
      {kWinRTStatusBandInterference, 11, "retry_24ghz", 2},
      {kWinRTStatusOperationInProgress, 6, "wait_existing_operation", 2},
      {kWinRTStatusRadioRestriction, 10, "none", 1},
      {kWinRTStatusEntitlementCheckFailure, 5, "none", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    auto fake = MakeFakePlatform();
    fake->Script<FakeOp::kStart>(Failed(c.status, c.code));
    // In the cases that are not retried this second answer is simply left unused. In the others it
    // makes the retry fail too, so a policy that looped would show a third start in the count.
    fake->Script<FakeOp::kStart>(Failed(c.status, c.code));  // the retry fails the same way
    StartAnswer a = Run(*fake);
    EXPECT_EQ(fake->CountOf(FakeOp::kStart), c.starts);
    // One preparation belongs to one retry: two starts give one call, a single start gives none.
    EXPECT_EQ(fake->CountOf(FakeOp::kPrepareStartRecovery), c.starts - 1);
    if (c.starts == 2) {
      EXPECT_EQ(fake->CallsOf(FakeOp::kPrepareStartRecovery)[0].action.str(), c.action);
    }
    EXPECT_EQ(ErrorCodeOf(a.error), OperationStatusCode(WinRTStatus(c.status)));
    EXPECT_EQ(a.result.operation.result.action.str(), c.action);
    EXPECT_EQ(FirstOpError(a.error)->action.str(), c.action);
  }
}

TEST_F(PolicyTest, ARetryThatSucceeds) {
  auto fake = MakeFakePlatform();
  // Only the first start is scripted to fail; the second gets the fake's normal answer, a success.
  // The trace keeps retry_24ghz all the same, so a successful result still tells that it needed a
  // retry.
  fake->Script<FakeOp::kStart>(Failed(kWinRTStatusBandInterference, 11));
  StartAnswer a = Run(*fake);
  EXPECT_FALSE(a.error) << a.error.text();
  EXPECT_EQ(a.result.operation_status, kOperationSuccess);
  EXPECT_EQ(a.result.operation.result.action, kActionRetry24GHz);
  EXPECT_EQ(fake->CountOf(FakeOp::kStart), 2u);
}

TEST_F(PolicyTest, AlreadyOnIsNeverTakenOver) {
  // A journal of our own at the starting stage, together with owned_by_us set by the platform, is
  // the strongest case for taking the hotspot over. The policy must still reject it and clear the
  // flag in both copies of the trace, the result's and the error's.
  Plant(JournalAt(kStageModernStarting));
  auto fake = MakeFakePlatform();
  StartAnswer on = Failed(kWinRTStatusAlreadyOn, 9);
  on.result.operation.cleanup.owned_by_us = true;
  fake->Script<FakeOp::kStart>(on);
  StartAnswer a = Run(*fake);
  EXPECT_EQ(fake->CountOf(FakeOp::kStart), 1u);
  EXPECT_EQ(fake->CountOf(FakeOp::kPrepareStartRecovery), 0u);
  EXPECT_EQ(ErrorCodeOf(a.error), kCodeForeignHotspot);
  EXPECT_EQ(a.result.operation.result.action, kActionRejectForeignHotspot);
  EXPECT_FALSE(a.result.operation.cleanup.owned_by_us);
  EXPECT_FALSE(FirstOpError(a.error)->operation.cleanup.owned_by_us);
  // A journal that cannot be read only joins the cause.
  PlantText("{corrupt");
  fake->Script<FakeOp::kStart>(on);
  StartAnswer b = Run(*fake);
  EXPECT_EQ(ErrorCodeOf(b.error), kCodeForeignHotspot);
  EXPECT_NE(FirstOpError(b.error)->cause.text().find("modern hotspot journal corrupt"),
            std::string::npos);
}

TEST_F(PolicyTest, APreparationThatFails) {
  struct Case {
    const char* name;
    EnumValue<WinRTStatusTag> status;
    int32_t code;
    Error failure;
    const char* want_code;
    const char* layer;
    const char* family;
    bool timed_out, cancelled;
  };
  // A plain preparation error keeps the code of the status that started the recovery; one with its
  // own code replaces it. The layer follows the action: both waits give wait, the band retry gives
  // invoke. The coded failure shows this, as it lands in wait with neither a timeout nor a cancel
  // in it.
  const Case cases[] = {
      {"radio wait times out", kWinRTStatusWiFiDeviceOff, 3, Wrap(DeadlineExceeded(), "wait"),
       "wifi_off", "wait", "timeout", true, false},
      {"operation wait cancelled", kWinRTStatusOperationInProgress, 6, ContextCanceled(),
       "operation_in_progress", "wait", "cancelled", false, true},
      {"band retry refused", kWinRTStatusBandInterference, 11, MakeError("no band control"),
       "band_interference", "invoke", "none", false, false},
      {"a coded failure", kWinRTStatusOperationInProgress, 6,
       MakeOpError(kCodeForeignHotspot, kPhaseStart), "foreign_hotspot", "wait", "none", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = MakeFakePlatform();
    fake->Script<FakeOp::kStart>(Failed(c.status, c.code));
    fake->Script<FakeOp::kPrepareStartRecovery>(c.failure);
    StartAnswer a = Run(*fake);
    // A preparation that failed must not be followed by another start.
    EXPECT_EQ(fake->CountOf(FakeOp::kStart), 1u);
    const OpError* op = FirstOpError(a.error);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->code.str(), c.want_code);
    // The cause has to be the preparation's own error object, wrapping included, and not a copy of
    // its text or the error of the first start.
    EXPECT_TRUE(op->cause.SameAs(c.failure));
    EXPECT_EQ(op->failure_layer.str(), c.layer);
    EXPECT_EQ(op->hresult_family.str(), c.family);
    EXPECT_EQ(op->timed_out, c.timed_out);
    EXPECT_EQ(op->cancelled, c.cancelled);
    EXPECT_EQ(a.result.operation.result.failure_layer.str(), c.layer);
  }
}

TEST_F(PolicyTest, WithoutTheRecoveryExtensionNoRetry) {
  // The platform is built without the recovery extension, so there is nothing to prepare a retry
  // with. The trace still names the action the status calls for, even though it was not carried
  // out.
  auto fake = MakeFakePlatform({.start_recovery = false});
  fake->Script<FakeOp::kStart>(Failed(kWinRTStatusWiFiDeviceOff, 3));
  StartAnswer a = Run(*fake);
  EXPECT_EQ(fake->CountOf(FakeOp::kStart), 1u);
  EXPECT_EQ(ErrorCodeOf(a.error), kCodeWiFiOff);
  EXPECT_EQ(a.result.operation.result.action, kActionWaitRadioDeviceArrival);
}

}  // namespace
}  // namespace vx::modernhotspot::testing
