/*
 * Checks the error type that carries a code, a phase, a cause and, for WinRT operations, a trace.
 * MakeOpError and NewWinRTOperationError put such an OpError into an ordinary Error, which may
 * then be wrapped or joined with others. FirstOpError, ErrorCodeOf and WinRTOperationTraceOf
 * search that chain and settle on the first OpError they meet, so the order of the search decides
 * which code a caller sees. Traces hold lists and are handed out as copies.
 */
#include "modernhotspot/op_error.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace vx::modernhotspot {
namespace {

// The result fields get values that stand out, such as 11, 1234 and true, so that a field the
// error fails to copy shows up in a comparison. The generation is the caller's, which lets a test
// check that its own trace came back.
WinRTOperationTrace SampleTrace(uint64_t generation) {
  WinRTOperationTrace t;
  t.operation_generation = generation;
  t.result = WinRTOperationResult{.status = kWinRTStatusBandInterference,
                                  .status_code = 11,
                                  .hresult_family = kFamilyWinRT,
                                  .native_code = 0x80070005,
                                  .native_code_present = true,
                                  .additional_error_class = kErrorClassBandInterference,
                                  .async_elapsed_ms = 1234,
                                  .timed_out = true,
                                  .cancelled = true,
                                  .failure_layer = kLayerWait,
                                  .action = kActionRetry24GHz};
  // Gives the cleanup one list entry, so the copy tests have something that could be shared by
  // mistake.
  t.cleanup.stop_steps = {CleanupStep(kCleanupSteps[0])};
  return t;
}

TEST(OpErrorTest, TextNamesPhaseThenCodeWithoutTheCause) {
  // The cause "disk full" is absent from the text; a reader who wants it has to follow the chain.
  Error err = MakeOpError(kCodeJournalFailed, kPhaseJournal, MakeError("disk full"));
  EXPECT_EQ(err.text(), "modernhotspot journal: journal_failed");
  EXPECT_EQ(err.code(), "journal_failed");
  EXPECT_EQ(FirstOpError(err)->Text(), "modernhotspot journal: journal_failed");
  EXPECT_EQ(OpErrorText(nullptr), "<nil>");
  EXPECT_EQ(MakeOpError(kCodeTunNotReady, kPhaseInspect).text(),
            "modernhotspot inspect: tun_not_ready");
}

TEST(OpErrorTest, UnwrapReachesTheCause) {
  Error err = MakeOpError(kCodeStartFailed, kPhaseStart, ContextCanceled());
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_TRUE(FirstOpError(err)->cause.SameAs(ContextCanceled()));
  EXPECT_TRUE(Is(err.cause(), ContextCanceled()));
}

TEST(OpErrorTest, FirstInChainIsDepthFirstInOrder) {
  Error inner = MakeOpError(kCodeStopFailed, kPhaseStop);
  // Two wraps put inner three levels below the join, while second_member is an OpError directly in
  // it. A search level by level would report journal_failed; going all the way down the first
  // member gives stop_failed.
  Error first_member = Wrap(Wrap(inner, "deep"), "first");
  Error second_member = MakeOpError(kCodeJournalFailed, kPhaseJournal);
  // The first member's causes come before the second member.
  Error joined = Join({MakeError("plain"), first_member, second_member});
  EXPECT_EQ(ErrorCodeOf(joined), kCodeStopFailed);
  EXPECT_EQ(ErrorCodeOf(Wrap(joined, "outer")), kCodeStopFailed);
  // An OpError outside the join comes before anything inside.
  Error outer = MakeOpError(kCodeRecoveryFailed, kPhaseRecovery, joined);
  EXPECT_EQ(ErrorCodeOf(outer), kCodeRecoveryFailed);
  // With no OpError in the chain, or no error at all, the code is empty rather than some default.
  EXPECT_TRUE(ErrorCodeOf(MakeError("plain")).empty());
  EXPECT_TRUE(ErrorCodeOf(Error()).empty());
}

TEST(OpErrorTest, TraceOfStopsAtTheFirstOpError) {
  Error with_trace = NewWinRTOperationError(kCodeBandInterference, {}, SampleTrace(7));
  auto found = WinRTOperationTraceOf(Wrap(with_trace, "start"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, SampleTrace(7));

  // The first OpError carries no trace: a deeper one is not looked at.
  Error first = MakeOpError(kCodeStartFailed, kPhaseStart, with_trace);
  EXPECT_FALSE(WinRTOperationTraceOf(first).has_value());
  // The same holds in a join: the stop_failed error comes first and has no trace, so the trace in
  // the next member is not used.
  EXPECT_FALSE(WinRTOperationTraceOf(Join({MakeOpError(kCodeStopFailed, kPhaseStop), with_trace}))
                   .has_value());
  EXPECT_FALSE(WinRTOperationTraceOf(MakeError("plain")).has_value());
}

// The trace's result is spread over the error's own fields and the whole trace is kept beside
// them, so both views must agree.
TEST(OpErrorTest, NewWinRTOperationErrorCopiesTheResultFields) {
  WinRTOperationTrace trace = SampleTrace(42);
  Error cause = MakeError("native");
  Error err = NewWinRTOperationError(kCodeBandInterference, cause, trace);
  const OpError* op = FirstOpError(err);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->code, kCodeBandInterference);
  // The phase is not passed in; NewWinRTOperationError sets it to start.
  EXPECT_EQ(op->phase, kPhaseStart);
  EXPECT_TRUE(op->cause.SameAs(cause));
  EXPECT_EQ(op->winrt_status, kWinRTStatusBandInterference);
  EXPECT_EQ(op->winrt_status_code, 11);
  EXPECT_EQ(op->hresult_family, kFamilyWinRT);
  EXPECT_EQ(op->native_code, 0x80070005);
  EXPECT_TRUE(op->native_code_present);
  EXPECT_EQ(op->additional_error_class, kErrorClassBandInterference);
  EXPECT_EQ(op->async_elapsed_ms, 1234);
  EXPECT_TRUE(op->timed_out);
  EXPECT_TRUE(op->cancelled);
  EXPECT_EQ(op->failure_layer, kLayerWait);
  EXPECT_EQ(op->action, kActionRetry24GHz);
  EXPECT_EQ(op->operation_generation, 42u);
  EXPECT_EQ(op->operation, trace);
}

// An empty code is replaced by start_failed, while an empty cause stays empty.
TEST(OpErrorTest, NewWinRTOperationErrorWithoutCodeIsStartFailed) {
  Error err = NewWinRTOperationError(ErrorCode(), {}, WinRTOperationTrace{});
  EXPECT_EQ(ErrorCodeOf(err), kCodeStartFailed);
  EXPECT_EQ(FirstOpError(err)->phase, kPhaseStart);
  EXPECT_FALSE(err.cause());
  EXPECT_EQ(err.text(), "modernhotspot start: start_failed");
}

TEST(OpErrorTest, ACloneSharesNoList) {
  WinRTOperationTrace source = SampleTrace(3);
  WinRTOperationTrace clone = CloneWinRTOperationTrace(source);
  // Grows two lists in the clone alone, one that already had a step and one that was empty, and
  // neither may change in the source.
  clone.cleanup.stop_steps.push_back(CleanupStep(kCleanupSteps[4]));
  clone.cleanup.residual.push_back(kResidualIcs);
  EXPECT_EQ(source.cleanup.stop_steps.size(), 1u);
  EXPECT_TRUE(source.cleanup.residual.empty());

  // Nor does a trace taken from an error share the error's.
  Error err = NewWinRTOperationError(kCodeStartFailed, {}, source);
  auto taken = WinRTOperationTraceOf(err);
  // Only the taken copy is cleared; a second trace from the same error must still have its one
  // step.
  taken->cleanup.stop_steps.clear();
  EXPECT_EQ(WinRTOperationTraceOf(err)->cleanup.stop_steps.size(), 1u);
}

TEST(ErrorCodesTest, TheListHoldsEachCodeOnceWithItsPhases) {
  for (size_t i = 0; i < kErrorCodes.size(); ++i) {
    EXPECT_FALSE(kErrorCodes[i].phases[0].text.empty()) << kErrorCodes[i].code.text;
    // Starting after i compares each pair of codes once and never a code with itself.
    for (size_t j = i + 1; j < kErrorCodes.size(); ++j) {
      EXPECT_NE(kErrorCodes[i].code, kErrorCodes[j].code);
    }
  }
  EXPECT_TRUE(IsListedErrorCode(kCodeRecoveryFailed));
  // An ErrorCode can be made from text that is not in the list, so being listed is a separate
  // question.
  EXPECT_FALSE(IsListedErrorCode(ErrorCode("unknown_7")));
}

}  // namespace
}  // namespace vx::modernhotspot
