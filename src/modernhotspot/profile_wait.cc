// StartWithTUN up to the resolved journal: the wait for the TUN's own
// connection profile, its judgement and the resolved identity.
#include <algorithm>
#include <limits>
#include <optional>

#include "base/strcat.h"
#include "base/text.h"
#include "modernhotspot/backend.h"
#include "modernhotspot/identity.h"
#include "modernhotspot/journal_rules.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/proof_validators.h"
#include "modernhotspot/request_validation.h"

namespace vx::modernhotspot {
namespace {

// Clamps to the largest signed 32-bit value: 7 stays 7, 3000000000 becomes 2147483647.
int64_t BoundedGenerationCount(uint64_t generation) {
  constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(std::min(generation, kMax));
}

Diagnostic Record(const DiagnosticCode& code, const Outcome& outcome, int64_t count = 0,
                  int64_t duration_ms = 0) {
  return Diagnostic{.code = code,
                    .phase = kPhaseInspect,
                    .outcome = outcome,
                    .count = count,
                    .duration_ms = duration_ms};
}

Outcome OkOrBlocked(bool ok) { return ok ? Outcome(kOutcomeOk) : Outcome(kOutcomeBlocked); }

// Rounds toward zero: 1999.9 ms gives 1999.
int64_t Millis(SteadyDuration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// A text of the values whose change restarts the stability window. The bars keep neighbouring
// numbers apart: address count 1 with route count 12 gives 1|12 and 11 with 2 gives 11|2, where
// both would otherwise read 112. Values left out, such as the Wi-Fi adapter matches and the
// capability, can change without restarting the window.
std::string ProfileReadinessSignature(const Inspection& in) {
  const TUNReadiness& r = in.tun_readiness;
  return StrCat(r.probed, "|", r.guid_matched, "|", r.luid_matched, "|", r.if_index_matched, "|",
                r.oper_status.str(), "|", r.media_state.str(), "|", r.compartment.str(), "|",
                r.unicast_address_count, "|", r.target_route_count, "|", r.metric_known, "|",
                r.interface_metric, "|", in.profile_source.str(), "|", in.profile_candidate_count,
                "|", in.profile_match_count);
}

// Adds nothing when the readiness was not probed, so values nobody measured are not reported as
// blocked. The flags carry 1 or 0 as their count, the address count, route count and metric carry
// their number, and the three states carry 0.
void AppendTUNReadinessDiagnostics(Inspection& in) {
  const TUNReadiness& r = in.tun_readiness;
  if (!r.probed) return;
  auto& d = in.diagnostics;
  d.push_back(Record(kDiagTunGuidMatch, OkOrBlocked(r.guid_matched), r.guid_matched ? 1 : 0));
  d.push_back(Record(kDiagTunLuidMatch, OkOrBlocked(r.luid_matched), r.luid_matched ? 1 : 0));
  d.push_back(
      Record(kDiagTunIfIndexMatch, OkOrBlocked(r.if_index_matched), r.if_index_matched ? 1 : 0));
  d.push_back(Record(kDiagTunMetricKnown, OkOrBlocked(r.metric_known), r.metric_known ? 1 : 0));
  d.push_back(Record(PrefixedDiagnosticCode(kDiagPrefixTunOper, r.oper_status.str()),
                     OkOrBlocked(r.oper_status == kTunOperUp)));
  d.push_back(Record(PrefixedDiagnosticCode(kDiagPrefixTunMedia, r.media_state.str()),
                     OkOrBlocked(r.media_state == kTunMediaConnected)));
  d.push_back(Record(PrefixedDiagnosticCode(kDiagPrefixTunCompartment, r.compartment.str()),
                     OkOrBlocked(r.compartment == kTunCompartmentDefault)));
  d.push_back(Record(kDiagTunUnicastCount, OkOrBlocked(r.unicast_address_count >= 1),
                     r.unicast_address_count));
  d.push_back(Record(kDiagTunTargetRouteCount, OkOrBlocked(r.target_route_count >= 1),
                     r.target_route_count));
  d.push_back(Record(kDiagTunInterfaceMetric, OkOrBlocked(r.metric_known), r.interface_metric));
}

// Inspects in a loop until the profile is ready, a finding ends the wait early, the time is up or
// the findings have stopped changing. A value in the result does not mean ready: ambiguous,
// missing and timed-out cases return the last inspection too, and the caller has to judge it with
// ValidateInspection. Errors come only from the platform calls and the waits. `subscription` may
// be null.
Result<Inspection> Backend::InspectProfileReadyLocked(const Context& ctx,
                                                      NetworkStatusSubscription* subscription,
                                                      const Request& request) {
  const SteadyTime start = o_.steady_now();
  SteadyTime stable_since = start;
  std::optional<std::string> previous;
  // Read before the first inspection, so a change that arrives during it has a higher number and
  // can still be recorded.
  uint64_t last_generation = subscription != nullptr ? subscription->Generation() : 0;
  int64_t inspections = 0;
  Outcome outcome = kOutcomeBlocked;
  if (last_generation != 0) {
    RecordDiagnosticLocked(
        Record(kDiagNetworkChangeGeneration, kOutcomeOk, BoundedGenerationCount(last_generation)));
  }
  // Captures by reference, so it reports the outcome and the count as they stand at the call;
  // every return below calls it first.
  auto finish = [&] {
    RecordDiagnosticLocked(Record(kDiagProfileWaitAttempts, outcome, inspections));
    RecordDiagnosticLocked(Record(kDiagProfileWaitElapsed, outcome, 0, MillisSince(start)));
  };
  TUNReadinessPlatform* readiness = AsTUNReadinessPlatform(*o_.platform);

  for (;;) {
    ++inspections;
    auto inspected = o_.platform->Inspect(ctx, request);
    if (!inspected.ok()) {
      outcome = kOutcomeFailed;
      finish();
      return inspected.error();
    }
    Inspection in = std::move(*inspected);
    if (readiness != nullptr) {
      auto probed = readiness->InspectTUNReadiness(ctx, request);
      if (!probed.ok()) {
        outcome = kOutcomeFailed;
        finish();
        return MakeOpError(kCodeTunReadinessFailed, kPhaseInspect, probed.error());
      }
      in.tun_readiness = *probed;
      AppendTUNReadinessDiagnostics(in);
    }
    std::string signature = ProfileReadinessSignature(in);
    // The first round starts the window here, after the inspection, so the time that inspection
    // took does not count as stable.
    if (!previous || *previous != signature) {
      previous = std::move(signature);
      stable_since = o_.steady_now();
    }

    const int64_t profiles = in.profile_match_count;
    // Several profiles, or a single one of another adapter, end the wait at once, with the outcome
    // still blocked.
    if (profiles > 1 || (profiles == 1 && !SameID(in.profile.guid, request.tun_adapter_guid))) {
      finish();
      return in;
    }
    if (profiles == 1 && in.tun_readiness.Ready()) {
      outcome = kOutcomeOk;
      finish();
      return in;
    }
    // With no match but a source other than none, the wait ends too. A zero timeout means exactly
    // one inspection and no pause.
    if ((profiles == 0 && in.profile_source != kProfileSourceNone) ||
        o_.profile_ready_timeout == SteadyDuration::zero()) {
      finish();
      return in;
    }
    const SteadyTime now = o_.steady_now();
    const SteadyDuration left =
        o_.profile_ready_timeout - std::max(now - start, SteadyDuration::zero());
    // Tested before the stable window: when both run out together, no stable-exit diagnostic is
    // recorded.
    if (left <= SteadyDuration::zero()) {
      finish();
      return in;
    }
    const SteadyDuration stable = std::max(now - stable_since, SteadyDuration::zero());
    if (stable >= o_.profile_stable_window) {
      RecordDiagnosticLocked(
          Record(kDiagProfileWaitStableExit, kOutcomeBlocked, 0, Millis(stable)));
      finish();
      return in;
    }

    // The shortest limit wins: a poll of 500 ms, a window of 3000 ms with 2900 ms already stable,
    // and 4000 ms left give a pause of 100 ms, so the next round comes when the window closes and
    // not 400 ms later.
    const SteadyDuration pause =
        std::min({o_.profile_poll_interval, o_.profile_stable_window - stable, left});
    if (subscription != nullptr) {
      ProfileSignal signal = o_.wait_profile(ctx, &subscription->Changes(), pause);
      if (signal.error) {
        outcome = kOutcomeFailed;
        finish();
        return signal.error;
      }
      // Only a higher generation is recorded, but any wake-up without an error, also one by the
      // timer, leads to a new inspection.
      if (signal.received && signal.generation > last_generation) {
        RecordDiagnosticLocked(Record(kDiagNetworkChangeGeneration, kOutcomeOk,
                                      BoundedGenerationCount(signal.generation)));
        last_generation = signal.generation;
      }
    } else if (Error err = o_.wait(ctx, pause)) {
      outcome = kOutcomeFailed;
      finish();
      return err;
    }
  }
}

// The values from `start` go into attempt.request_ at once and stay there on failure. The profile
// and adapter identities that were found are kept in a copy; they, the stage and transferred_
// reach the attempt only after the journal has accepted them.
Error Backend::ResolveProfileLocked(const Context& ctx, PreparedAttempt& attempt,
                                    const StartRequest& start) {
  Request& request = attempt.request_;
  request.tun_adapter_guid = std::string(TrimSpace(start.tun_adapter_guid));
  request.wifi_adapter_guid = std::string(TrimSpace(start.wifi_adapter_guid));
  request.tun_interface_luid = start.tun_interface_luid;
  request.tun_interface_index = start.tun_interface_index;
  request.ssid = start.ssid;
  request.passphrase = start.passphrase;

  Result<Inspection> waited = [&] {
    // Both are positive; a time-out near the clock's range must not wrap.
    const SteadyDuration bound =
        o_.profile_ready_timeout > SteadyDuration::max() - o_.inspection_allowance
            ? SteadyDuration::max()
            : o_.profile_ready_timeout + o_.inspection_allowance;
    // The loop tests its deadline only between inspections; this context also sets a limit for the
    // calls themselves. A timeout of 30 s and an allowance of 5 s give them 35 s.
    auto [bounded, cancel] = WithTimeout(ctx, bound);
    return InspectProfileReadyLocked(bounded, attempt.network_status_.get(), request);
  }();
  // Closed whether the wait succeeded or not. The wait's error takes precedence; a failed close
  // alone also ends the start.
  Error closed = CloseNetworkStatus(attempt.network_status_);
  Error err = waited.ok() ? closed : waited.error();
  if (err) {
    ErrorCode code = ErrorCodeOf(err);
    if (code.empty()) {
      code = kCodeInspectFailed;
      err = MakeOpError(code, kPhaseInspect, err);
    }
    RecordDiagnosticLocked(Record(DiagnosticCodeOf(code), kOutcomeFailed));
    return err;
  }
  const Inspection& inspection = *waited;
  // Only the returned inspection's diagnostics are recorded, so earlier polls do not repeat them.
  for (const Diagnostic& d : inspection.diagnostics) RecordDiagnosticLocked(d);
  if (Error judged = ValidateInspection(request, inspection)) {
    RecordDiagnosticLocked(Record(DiagnosticCodeOf(ErrorCodeOf(judged)), kOutcomeBlocked));
    return judged;
  }

  Request resolved = request;
  resolved.public_profile_guid = inspection.profile.guid;
  resolved.wifi_adapter_guid = inspection.wifi_adapter.guid;
  if (Error invalid = ValidateResolvedRequest(resolved)) {
    return MakeOpError(kCodeInvalidRequest, kPhaseInspect, invalid);
  }
  OwnedArtifacts owned{.tun_adapter_guid = resolved.tun_adapter_guid,
                       .public_profile_guid = resolved.public_profile_guid,
                       .wifi_adapter_guid = resolved.wifi_adapter_guid,
                       .pins = resolved.pins};
  auto journal =
      o_.journal->ResolveProfile(attempt.generation_, owned, HashSSID(resolved.ssid), o_.now());
  if (!journal.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, journal.error());

  attempt.request_ = std::move(resolved);
  attempt.stage_ = kStageProfileResolved;
  attempt.transferred_ = true;
  return {};
}

StartedSession PreparedAttempt::StartWithTUN(const Context& ctx, const StartRequest& start) {
  auto backend = backend_.lock();
  if (!backend) {
    return {nullptr,
            MakeOpError(kCodeInvalidRequest, kPhaseStart, MakeError("nil prepared attempt"))};
  }
  std::unique_lock lk(backend->mu_);
  // Every reason in this condition, a closed backend included, gives the same error code.
  if (backend->prepared_.get() != this || finished_ || transferred_ ||
      backend->current_ != nullptr || backend->recovering_ || backend->closed_) {
    return {nullptr, MakeOpError(kCodeAttemptActive, kPhaseStart)};
  }
  // Set before the checks below, so it stays true when they refuse the start.
  tun_attached_ = true;
  if (ctx.Done()) return {nullptr, MakeOpError(kCodeStartFailed, kPhaseStart, ctx.Err())};
  if (Error invalid = ValidateStartWithTUNRequest(start)) {
    return {nullptr, MakeOpError(kCodeInvalidRequest, kPhaseGate, invalid)};
  }
  // No step here releases mu_, so the lock is held through the whole profile wait.
  if (Error err = backend->ResolveProfileLocked(ctx, *this, start)) return {nullptr, err};
  // The session that runs the hotspot takes the attempt over from here.
  return backend->HandOverLocked(lk, ctx, *this);
}

}  // namespace vx::modernhotspot
