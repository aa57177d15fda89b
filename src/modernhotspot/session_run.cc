// A session's run task: journal "modern_starting", one start worker under
// the recovery policy, a race of the start time-out, the stop request and
// the worker's result, the one published outcome, and the hotspot followed
// to its end (a late success is stopped) before the session goes off.
#include <thread>

#include "modernhotspot/backend.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/proof_validators.h"
#include "modernhotspot/session.h"
#include "modernhotspot/start_policy.h"

namespace vx::modernhotspot {
namespace {

// Success needs both no error and a success status. The timed_out flag is looked at after that, so
// it cannot turn a success into a time-out.
Outcome OperationTraceOutcome(const Error& err, const StartResult& result) {
  if (!err && result.operation_status == kOperationSuccess) return kOutcomeOk;
  if (result.operation.result.timed_out) return kOutcomeTimeout;
  return kOutcomeFailed;
}

}  // namespace

bool Backend::IsCurrentGeneration(const Session* session, uint64_t generation) const {
  std::lock_guard lk(mu_);
  return current_.get() == session && session->generation_ == generation;
}

// Entered with the backend's mu_ held through lk, and returns with it released. The session is
// returned with a failed start too, so the caller can still stop and release it.
StartedSession Backend::HandOverLocked(std::unique_lock<std::mutex>& lk, const Context& ctx,
                                       PreparedAttempt& attempt) {
  std::shared_ptr<Session> session(
      new Session(shared_from_this(), attempt.generation_, attempt.attempt_id_, attempt.request_));
  // Done under the same lock as setting current_, so no other holder of mu_ sees the attempt in
  // neither place. The reset may free the attempt, which is why its fields are read above.
  if (prepared_.get() == &attempt) prepared_.reset();
  current_ = session;
  // Must come before the wait below: the run task takes mu_ in IsCurrentGeneration before it
  // publishes, so waiting with the lock held would block both.
  lk.unlock();
  {
    std::lock_guard runs(runs_mu_);
    // Tasks that have ended are joined here, at the next hand-over. The done flag is the last
    // thing a task sets, so the join is short.
    std::erase_if(runs_, [](RunTask& r) {
      if (!r.done->load()) return false;
      r.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The lambda's copy of the session keeps it alive until Run returns, even when the caller
    // drops its own.
    runs_.push_back(RunTask{done, std::jthread([this, session, done] {
                              Run(session);
                              done->store(true);
                            })});
  }
  auto outcome = session->ready_.Receive(ctx);
  if (outcome.ok()) return {session, outcome->err};
  // The caller's context ended before an outcome came. The run task sees the stop request and
  // winds the start down by itself.
  session->RequestStop();
  return {session, MakeOpError(kCodeStartFailed, kPhaseStart, ctx.Err())};
}

void Backend::Run(const std::shared_ptr<Session>& s) {
  const uint64_t generation = s->generation_;
  const Request& request = s->request_;
  auto starting = o_.journal->Transition(generation, kStageModernStarting, o_.now());
  if (!starting.ok()) {
    // The hotspot was never asked to start: off, pins held for Release.
    s->PublishReady(MakeOpError(kCodeJournalFailed, kPhaseJournal, starting.error()));
    s->MarkOff({}, kStageProfileResolved);
    return;
  }
  s->SetStage(kStageModernStarting);

  // Rooted in Background, so a stop request does not reach the worker directly: Run first leaves
  // the race below, then cancels it.
  auto [worker_ctx, worker_cancel] = WithCancel(Context::Background());
  const SteadyTime started_at = o_.steady_now();
  auto completions = std::make_shared<BoundedQueue<StartCompletion>>(1);
  // The worker holds what it uses: a Start that never returns is left to
  // finish alone, after the backend is gone if need be.
  std::thread([platform = o_.platform, journal = o_.journal, request, generation, completions,
               ctx = worker_ctx] {
    StartAnswer answer = StartWithRecoveryPolicy(ctx, *platform, *journal, request);
    (void)completions->TryPut(StartCompletion{generation, std::move(answer.result), answer.error});
  }).detach();

  // Three ends are possible: the worker's answer, start_timeout, or the end of stop_ctx_ by a stop
  // request or the backend's life.
  auto first = completions->Receive(s->stop_ctx_, o_.start_timeout);
  if (first.ok()) {
    HandleStartCompletion(s, std::move(*first));
    return;
  }
  worker_cancel.Cancel();
  // An error other than the time-out is reported as a cancellation.
  const bool timed_out = Is(first.error(), WaitTimedOut());
  WinRTOperationTrace trace = UnavailableStartTrace(request);
  if (timed_out) {
    trace.result.hresult_family = kFamilyTimeout;
    trace.result.timed_out = true;
  } else {
    trace.result.hresult_family = kFamilyCancelled;
    trace.result.cancelled = true;
  }
  // Taken before the late answer is awaited, so it covers the start's own wait and not the stop
  // time-out after it.
  trace.result.async_elapsed_ms = BoundedElapsedMilliseconds(started_at, o_.steady_now());
  if (timed_out) {
    Emit(DiagnosticCode(kDiagStartTimeout), kPhaseStart, kOutcomeTimeout);
    // Published before the wait for the late answer, so the starter is not held for stop_timeout
    // as well.
    s->PublishReady(NewWinRTOperationError(kCodeStartTimeout, DeadlineExceeded(), trace));
  } else {
    s->PublishReady(NewWinRTOperationError(kCodeStartFailed, ContextCanceled(), trace));
  }

  // The worker was cancelled; its answer is awaited for one stop time-out.
  auto late = completions->Receive(life_ctx_, o_.stop_timeout);
  if (!late.ok()) {
    // The hotspot's fate is unknown: the journal stays at
    // "modern_starting" and the pins with it, for Recover to prove.
    s->MarkOff(
        MakeOpError(kCodeStopFailed, kPhaseStop, MakeError("start did not settle after cancel")),
        kStageModernStarting);
    // Waits as long as the backend lives. A hotspot that still comes up is stopped, but the off
    // error above is already settled, so Release goes on refusing with it in this session.
    auto later = completions->Receive(life_ctx_);
    if (later.ok()) {
      if (timed_out) Emit(DiagnosticCode(kDiagStartTimeout), kPhaseLateResult, kOutcomeOk);
      (void)FinishAfterTerminalStart(s, *later);
    }
    return;
  }
  if (timed_out) Emit(DiagnosticCode(kDiagStartTimeout), kPhaseLateResult, kOutcomeOk);
  Error err = FinishAfterTerminalStart(s, *late);
  // On failure the stage stays where the work broke off. stage() takes and frees the session's
  // lock before MarkOff takes it again.
  s->MarkOff(err, err ? s->stage() : Stage(kStageHotspotOffPinsActive));
}

void Backend::HandleStartCompletion(const std::shared_ptr<Session>& s, StartCompletion c) {
  const Request& request = s->request_;
  // A stale answer ends the session with an error and without a stop or a journal write, as the
  // hotspot may belong to another session by now.
  if (!IsCurrentGeneration(s.get(), c.generation)) {
    Emit(DiagnosticCode(kDiagStaleGeneration), kPhaseLateResult, kOutcomeStale);
    Error stale = MakeOpError(kCodeStaleGeneration, kPhaseLateResult);
    s->PublishReady(stale);
    s->MarkOff(stale, kStageModernStarting);
    return;
  }
  // The worker has normalized this trace already. A second pass fills what is empty and keeps the
  // rest, unless the error carries its own trace, which then replaces the result's.
  c.result.operation = NormalizedStartTrace(c.err, request, c.result);
  const WinRTOperationTrace& trace = c.result.operation;
  // The event gets its own copy of the trace, since c ends with this call.
  Emit(DiagnosticCode(kDiagWinRTOperation), kPhaseStart, OperationTraceOutcome(c.err, c.result), 0,
       trace.result.async_elapsed_ms, std::make_shared<const WinRTOperationTrace>(trace));

  // Each failing branch publishes first and settles after, so the starter hears of the failure
  // without waiting for the stop, while StopTethering and Release wait for MarkOff.
  auto settle = [&] {
    Error err = FinishAfterTerminalStart(s, c);
    s->MarkOff(err, err ? s->stage() : Stage(kStageHotspotOffPinsActive));
  };
  if (c.err || c.result.operation_status != kOperationSuccess) {
    ErrorCode code = StartFailureCode(c.err);
    // The status table refines just the generic code. With no error and a failed operation whose
    // status is kWinRTStatusWiFiDeviceOff, the code goes from kCodeStartFailed to kCodeWiFiOff.
    if (code == kCodeStartFailed) code = OperationStatusCode(trace.result.status);
    Error failed = NewWinRTOperationError(code, c.err, trace);
    Emit(DiagnosticCodeOf(code), kPhaseStart, kOutcomeFailed);
    s->PublishReady(failed);
    settle();
    return;
  }
  // The platform reported success but the result does not prove it. The operation status is still
  // a success, so settle() stops the hotspot.
  if (Error invalid = ValidateStartResult(request, c.result)) {
    Emit(DiagnosticCode(kDiagStartResultInvalid), kPhaseStart, kOutcomeFailed);
    s->PublishReady(MakeOpError(kCodeStartResultInvalid, kPhaseStart, invalid));
    settle();
    return;
  }
  // Journaled before the starter is told, so a hotspot reported as on has its record. If the write
  // fails, the hotspot is stopped again.
  auto on = o_.journal->Transition(s->generation_, kStageModernOn, o_.now());
  if (!on.ok()) {
    s->PublishReady(MakeOpError(kCodeJournalFailed, kPhaseJournal, on.error()));
    settle();
    return;
  }
  s->SetStage(kStageModernOn);
  Emit(DiagnosticCode(kDiagModernOn), kPhaseStart, kOutcomeOk);
  s->PublishReady({});

  (void)s->stop_ctx_.Wait(SteadyDuration::max());
  // stop_ctx_ has ended by now and would cut the stop short, so it runs on Background, bounded by
  // its own stop_timeout.
  Error stopped = StopTetheringOwned(Context::Background(), s->generation_, request);
  s->MarkOff(stopped, stopped ? Stage(kStageStopping) : Stage(kStageHotspotOffPinsActive));
}

// The hotspot's way down after any final start answer. No error means that the journal has reached
// kStageHotspotOffPinsActive, which is what lets Release proceed.
Error Backend::FinishAfterTerminalStart(const std::shared_ptr<Session>& s,
                                        const StartCompletion& c) {
  if (c.generation != s->generation_) return MakeOpError(kCodeStaleGeneration, kPhaseLateResult);
  if (c.result.operation_status == kOperationSuccess) {
    // Up, late or unproven: it is stopped before the session goes off.
    return StopTetheringOwned(Context::Background(), s->generation_, s->request_);
  }
  // The start did not succeed, so there is nothing to stop and the journal goes straight to the
  // off stage.
  auto off = o_.journal->Transition(s->generation_, kStageHotspotOffPinsActive, o_.now());
  if (!off.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, off.error());
  s->SetStage(kStageHotspotOffPinsActive);
  return {};
}

}  // namespace vx::modernhotspot
