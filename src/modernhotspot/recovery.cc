// Crash recovery, the journal reset and the backend's close.
#include <algorithm>

#include "base/hex.h"
#include "base/strcat.h"
#include "modernhotspot/backend.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/journal_rules.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/proof_validators.h"
#include "modernhotspot/request_validation.h"
#include "modernhotspot/session.h"

namespace vx::modernhotspot {
namespace {

bool OneTo256(const std::string& id) { return !id.empty() && id.size() <= 256; }

bool In(const Stage& stage, std::initializer_list<EnumValue<StageTag>> stages) {
  return std::any_of(stages.begin(), stages.end(),
                     [&](EnumValue<StageTag> s) { return stage == s; });
}

// Wraps a cause in the one code that recovery steps report; the refusal in WhileRecovering uses
// another.
Error Failed(const Error& cause) { return MakeOpError(kCodeRecoveryFailed, kPhaseRecovery, cause); }

}  // namespace

// Rebuilds a request from what the journal owns. The SSID, passphrase, TUN LUID and TUN index keep
// their defaults, so code that takes this request can rely only on the attempt, the three
// identities and the pins.
Request StopRequest(const Journal& j) {
  return Request{.generation = j.generation,
                 .attempt_id = j.attempt_id,
                 .tun_adapter_guid = j.owned.tun_adapter_guid,
                 .public_profile_guid = j.owned.public_profile_guid,
                 .wifi_adapter_guid = j.owned.wifi_adapter_guid,
                 .pins = j.owned.pins};
}

Error ValidateRecoveryRequest(const Journal& journal, const Request& request) {
  if (request.generation == 0 || request.attempt_id.size() != 32 ||
      !HexDecode(request.attempt_id).ok()) {
    return MakeError("invalid recovery attempt identity");
  }
  // The lenient check: a journalled pin without a physical GUID or LUID still passes.
  if (Error err = ValidatePins(request.pins)) return err;
  // The stages listed need all three identities. Those left out, such as kStagePinsActive, are
  // recovered by releasing pins alone and may lack them.
  if (In(journal.stage, {kStagePrepared, kStageProfileResolved, kStageModernStarting,
                         kStageModernOn, kStageStopping, kStageHotspotOffPinsActive}) &&
      !(OneTo256(journal.owned.tun_adapter_guid) && OneTo256(journal.owned.public_profile_guid) &&
        OneTo256(journal.owned.wifi_adapter_guid))) {
    return MakeError("recovery stage lacks exact profile identity");
  }
  return {};
}

// Compares a hash of the SSID read back with the journalled one, because the rebuilt request
// carries no SSID. The state, both identities and the hash must all agree before a running hotspot
// may be stopped as this attempt's own.
Error ValidateStartingOwnershipProof(const Journal* journal, const Request& request,
                                     const Snapshot& snapshot) {
  // A journal without a hash never proves ownership.
  if (journal == nullptr || snapshot.operational_state != kStateOn ||
      !SameID(snapshot.public_profile_guid, request.public_profile_guid) ||
      !SameID(snapshot.wifi_adapter_guid, request.wifi_adapter_guid) ||
      journal->ssid_sha256.empty() || HashSSID(snapshot.ssid) != journal->ssid_sha256) {
    return MakeError("modern_starting does not prove exact hotspot ownership");
  }
  return {};
}

// Runs the body with recovering_ set, and refuses when the backend is closed, already recovering,
// or has a current or prepared attempt. The mutex covers only the test and the setting of the
// flag; during the body it is the flag that keeps a second recovery out.
Error Backend::WhileRecovering(const std::function<Error()>& body) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || recovering_ || current_ != nullptr || prepared_ != nullptr) {
      return MakeOpError(kCodeAttemptActive, kPhaseRecovery);
    }
    recovering_ = true;
  }
  // Clears the flag on every way out of the function, an exception from the body included. The
  // destructor takes the mutex itself, so the object is created only after the first lock has
  // ended.
  struct Clear {
    Backend* b;
    ~Clear() {
      std::lock_guard lk(b->mu_);
      b->recovering_ = false;
    }
  } clear{this};
  return body();
}

Error Backend::Recover(const Context& ctx) {
  return WhileRecovering([&] { return RecoverJournal(ctx); });
}

// Expects to run inside WhileRecovering. No journal means success with nothing done, and a stopped
// one is only deleted; otherwise the rebuilt request must pass validation before any stage is
// acted on.
Error Backend::RecoverJournal(const Context& ctx) {
  auto loaded = o_.journal->Load();
  if (!loaded.ok()) return Failed(loaded.error());
  if (!loaded->has_value()) return {};
  const Journal& journal = **loaded;
  if (journal.stage == kStageStopped) {
    Error err = o_.journal->DeleteStopped(journal.generation);
    return err ? Failed(err) : Error();
  }
  Request request = StopRequest(journal);
  if (Error err = ValidateRecoveryRequest(journal, request)) return Failed(err);
  return RecoverStage(ctx, journal, request);
}

Error Backend::RecoverStage(const Context& ctx, const Journal& journal, const Request& request) {
  const uint64_t generation = journal.generation;
  // The last step of each successful path below. The diagnostic is emitted only once the pins are
  // released, so a failed release returns an error without reporting a recovery.
  auto release = [&](DiagnosticCodeValue recorded) -> Error {
    if (Error err = ReleaseOwnedPins(ctx, generation, request)) return Failed(err);
    Emit(DiagnosticCode(recorded), kPhaseRecovery, kOutcomeOk);
    return {};
  };
  const Stage& stage = journal.stage;
  // These stages make no tethering call; releasing the pins completes the recovery.
  if (In(stage, {kStagePinsPrepared, kStagePinsActive, kStagePrepared, kStageProfileResolved,
                 kStageHotspotOffPinsActive, kStageReleasingPins})) {
    return release(kDiagRecoveredPinsOnly);
  }
  if (stage == kStageModernOn || stage == kStageStopping) {
    // The hotspot is stopped before its pins are released, and a failed stop returns before the
    // release. The flag tells the callee whether the journal already stands at the stopping stage.
    if (Error err =
            StopTetheringOwnedFromStage(ctx, generation, stage == kStageStopping, request)) {
      return Failed(err);
    }
    return release(kDiagRecovered);
  }
  if (stage == kStageModernStarting) {
    // A start was in flight: the hotspot is this attempt's only when proven.
    auto snapshot = o_.platform->Status(ctx, request);
    if (!snapshot.ok()) return Failed(snapshot.error());
    if (snapshot->operational_state == kStateOn) {
      // Without proof neither the hotspot nor the pins are touched, so a hotspot started by
      // someone else keeps running.
      if (Error err = ValidateStartingOwnershipProof(&journal, request, *snapshot)) {
        return Failed(err);
      }
      if (Error err = StopTetheringOwned(ctx, generation, request)) return Failed(err);
      return release(kDiagRecoveredStarting);
    }
    if (snapshot->operational_state == kStateOff) {
      // Already off, so no stop is needed, but identities named by the snapshot must still match
      // before the pins go.
      if (Error err = ValidateOffSnapshot(request, *snapshot)) return Failed(err);
      return release(kDiagRecoveredStarting);
    }
    // Neither on nor off: nothing is stopped or released, and the error carries the state's text.
    return Failed(MakeError(
        StrCat("modern_starting ownership unresolved: state=", snapshot->operational_state.str())));
  }
  return Failed(MakeError("unhandled recovery stage"));
}

Error Backend::ResetJournal(const Context& ctx) {
  return WhileRecovering([&] { return ResetJournalFile(ctx); });
}

// Releases journalled pins, then deletes the journal even if that release failed; both errors are
// joined for the caller. It makes no call to stop tethering.
Error Backend::ResetJournalFile(const Context& ctx) {
  Error released;
  auto loaded = o_.journal->Load();
  // An unreadable journal is only deleted: nothing in it can be trusted.
  if (loaded.ok() && loaded->has_value() && !(*loaded)->owned.pins.empty()) {
    auto [stop_ctx, cancel] = WithTimeout(ctx, o_.stop_timeout);
    auto result = o_.platform->Release(stop_ctx, StopRequest(**loaded));
    if (!result.ok()) released = result.error();
  }
  Error deleted = o_.journal->ForceDelete();
  return Join({deleted, released});
}

// Marks the backend closed and takes its attempts under the mutex, then does the slow work after
// unlocking. The shared pointers keep the attempts alive meanwhile. A second call returns at once
// with no error, even if the first is still working.
Error Backend::Close() {
  std::shared_ptr<Session> current;
  std::shared_ptr<PreparedAttempt> prepared;
  std::unique_ptr<NetworkStatusSubscription> subscription;
  bool abort = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
    current = current_;
    prepared = prepared_;
    if (prepared) {
      subscription = std::move(prepared->network_status_);
      // A prepared attempt is aborted only while its TUN is not attached, and only if there is no
      // current session.
      abort = !prepared->tun_attached_;
    }
  }
  Error closed_status = CloseNetworkStatus(subscription);
  Error stopped;
  if (current) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), o_.stop_timeout);
    stopped = current->StopTethering(ctx);
  } else if (prepared && abort) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), o_.stop_timeout);
    stopped = prepared->Abort(ctx);
  }
  // Closed last, after the stop or abort has returned, and also when either failed.
  Error platform = o_.platform->Close();
  return Join({Join({closed_status, stopped}), platform});
}

}  // namespace vx::modernhotspot
