// The two steps that end an attempt, each journaled before it acts: the
// stop (journal "stopping", stop, prove off twice, "hotspot_off_pins_active")
// and the pin release ("releasing_pins", remove, prove, "stopped", delete).
// They take no lock: callers may hold the backend's.
#include "modernhotspot/backend.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/proof_validators.h"

namespace vx::modernhotspot {

// Returns at the first failure and leaves the journal at the last stage written, so a stop that is
// not proven stays at kStageStopping. With already_stopping the journal is taken to be at that
// stage and the first write is skipped.
Error Backend::StopTetheringOwnedFromStage(const Context& ctx, uint64_t generation,
                                           bool already_stopping, const Request& request) {
  if (!already_stopping) {
    auto stopping = o_.journal->Transition(generation, kStageStopping, o_.now());
    if (!stopping.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, stopping.error());
  }
  {
    // One time-out covers both the stop and the status read after it; the journal write comes
    // after this scope and is not bound by it.
    auto [stop_ctx, cancel] = WithTimeout(ctx, o_.stop_timeout);
    auto stopped = o_.platform->StopTethering(stop_ctx, request);
    if (!stopped.ok()) return MakeOpError(kCodeStopFailed, kPhaseStop, stopped.error());
    if (stopped->operation_status != kOperationSuccess) {
      return MakeOpError(kCodeStopResultInvalid, kPhaseStop, MakeError("stop operation failed"));
    }
    if (Error err = ValidateOffSnapshot(request, stopped->snapshot)) {
      return MakeOpError(kCodeStopResultInvalid, kPhaseStop, err);
    }
    // The stop's own snapshot is not taken as enough: a fresh read must show the hotspot off too.
    auto status = o_.platform->Status(stop_ctx, request);
    if (!status.ok()) return MakeOpError(kCodeStopFailed, kPhaseStop, status.error());
    if (Error err = ValidateOffSnapshot(request, *status)) {
      return MakeOpError(kCodeStopResultInvalid, kPhaseStop, err);
    }
  }
  // Reached with both proofs passed. Writing this stage earlier would let the pins go while the
  // hotspot might still be up.
  auto off = o_.journal->Transition(generation, kStageHotspotOffPinsActive, o_.now());
  if (!off.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, off.error());
  return {};
}

// A repeated Session::Release runs all of this again from the top, whichever step failed before.
Error Backend::ReleaseOwnedPins(const Context& ctx, uint64_t generation, const Request& request) {
  auto releasing = o_.journal->Transition(generation, kStageReleasingPins, o_.now());
  if (!releasing.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, releasing.error());
  {
    auto [stop_ctx, cancel] = WithTimeout(ctx, o_.stop_timeout);
    auto released = o_.platform->Release(stop_ctx, request);
    if (!released.ok()) return MakeOpError(kCodeStopFailed, kPhaseStop, released.error());
    // An answer without an error does not suffice: the removed pins must match the request's
    // before the journal may say stopped.
    if (!SamePinSet(released->removed_pins, request.pins)) {
      return MakeOpError(kCodeStopResultInvalid, kPhaseStop,
                         MakeError("release result does not prove all endpoint pins absent"));
    }
  }
  auto stopped = o_.journal->Transition(generation, kStageStopped, o_.now());
  if (!stopped.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, stopped.error());
  // The record goes last, so a failure in an earlier step leaves the journal in place with the
  // stage it reached.
  if (Error err = o_.journal->DeleteStopped(generation)) {
    return MakeOpError(kCodeJournalFailed, kPhaseJournal, err);
  }
  return {};
}

}  // namespace vx::modernhotspot
