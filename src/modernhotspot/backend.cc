/*
 * Prepares endpoint pins for a hotspot attempt and releases them again, with a journal entry
 * written before the platform is touched. Backend::New checks the options and fills in defaults.
 * Prepare then passes the gate, records the attempt, applies the pins and hands out a
 * PreparedAttempt, undoing the pins if a step after the journal entry fails. Backend keeps at most
 * one prepared attempt, and the attempt points back to it weakly. The attempt's state is guarded
 * by the Backend's mu_, and methods ending in Locked expect that mutex to be held.
 */
#include "modernhotspot/backend.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "modernhotspot/identity.h"
#include "modernhotspot/op_error.h"
#include "modernhotspot/proof_validators.h"
#include "modernhotspot/request_validation.h"
#include "modernhotspot/session.h"

namespace vx::modernhotspot {
namespace {

SteadyDuration OrDefault(SteadyDuration d, SteadyDuration fallback) {
  return d <= SteadyDuration::zero() ? fallback : d;
}

// Returns `first` itself when nothing in `rest` failed, so a lone error is not wrapped in a join;
// otherwise `first` leads the joined errors.
Error JoinAfter(const Error& first, std::vector<Error> rest) {
  bool more = std::any_of(rest.begin(), rest.end(), [](const Error& e) { return bool(e); });
  if (!more) return first;
  rest.insert(rest.begin(), first);
  return Join(std::move(rest));
}

}  // namespace

Result<std::shared_ptr<Backend>> Backend::New(BackendOptions o) {
  if (o.platform == nullptr) return MakeError("nil modern hotspot platform");
  if (o.journal == nullptr) return MakeError("nil modern hotspot journal");
  o.start_timeout = OrDefault(o.start_timeout, kDefaultStartTimeout);
  o.stop_timeout = OrDefault(o.stop_timeout, kDefaultStopTimeout);
  // Unlike the other durations, a negative value here does not mean the default: 0 selects the
  // default, while -1 becomes a timeout of zero.
  if (o.profile_ready_timeout == SteadyDuration::zero()) {
    o.profile_ready_timeout = kDefaultProfileReadyTimeout;
  } else if (o.profile_ready_timeout < SteadyDuration::zero()) {
    o.profile_ready_timeout = SteadyDuration::zero();
  }
  o.profile_poll_interval = OrDefault(o.profile_poll_interval, kDefaultProfilePollInterval);
  o.profile_stable_window = OrDefault(o.profile_stable_window, kDefaultProfileStableWindow);
  o.inspection_allowance = OrDefault(o.inspection_allowance, kInspectionAllowance);
  o.subscribe_timeout = OrDefault(o.subscribe_timeout, kSubscribeTimeout);
  if (!o.now) o.now = [] { return std::chrono::system_clock::now(); };
  if (!o.steady_now) o.steady_now = [] { return SteadyClock::now(); };
  if (!o.new_attempt_id) o.new_attempt_id = [] { return RandomAttemptID(); };
  if (!o.wait) o.wait = WaitContext;
  if (!o.wait_profile) o.wait_profile = WaitProfileSignal;
  // Prepare calls weak_from_this, which needs the object to be owned by a shared_ptr.
  return std::shared_ptr<Backend>(new Backend(std::move(o)));
}

Backend::Backend(BackendOptions options) : o_(std::move(options)) {
  std::tie(life_ctx_, life_cancel_) = WithCancel(Context::Background());
}

Backend::~Backend() {
  // Cancelled before the joins, so that runs watching this context can end. The list is swapped
  // out under its lock and joined without it, so a run that needs runs_mu_ cannot block the join.
  life_cancel_.Cancel();
  std::vector<RunTask> runs;
  {
    std::lock_guard lk(runs_mu_);
    runs.swap(runs_);
  }
  for (RunTask& run : runs) {
    if (run.thread.joinable()) run.thread.join();
  }
}

Error Backend::StopTethering(const Context& ctx) {
  std::shared_ptr<Session> current;
  {
    std::lock_guard lk(mu_);
    // Only the pointer is copied under mu_. The copy keeps the session alive during the call,
    // which runs unlocked and so does not hold up other users of mu_.
    current = current_;
  }
  return current ? current->StopTethering(ctx) : Error();
}

Error Backend::Release(const Context& ctx) {
  std::shared_ptr<Session> current;
  std::shared_ptr<PreparedAttempt> prepared;
  {
    std::lock_guard lk(mu_);
    current = current_;
    prepared = prepared_;
  }
  // A session goes before a prepared attempt. Both calls run after mu_ is let go, since
  // PreparedAttempt::Release locks it again. With neither present there is nothing to release, and
  // that counts as success.
  if (current) return current->Release(ctx);
  if (prepared) return prepared->Release(ctx);
  return {};
}

int64_t Backend::MillisSince(SteadyTime start) const {
  auto elapsed = o_.steady_now() - start;
  if (elapsed < SteadyDuration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void Backend::RecordDiagnosticLocked(Diagnostic d) {
  // The oldest entry makes room, so the list never grows past kMaxDiagnostics.
  if (diagnostics_.size() >= kMaxDiagnostics) diagnostics_.pop_front();
  diagnostics_.push_back(std::move(d));
}

void Backend::Emit(const DiagnosticCode& code, const Phase& phase, const Outcome& outcome,
                   int64_t count, int64_t duration_ms,
                   std::shared_ptr<const WinRTOperationTrace> operation) {
  // Takes mu_ itself, so code that already holds the mutex must use RecordDiagnosticLocked
  // instead.
  std::lock_guard lk(mu_);
  RecordDiagnosticLocked(Diagnostic{.code = code,
                                    .phase = phase,
                                    .outcome = outcome,
                                    .count = count,
                                    .duration_ms = duration_ms,
                                    .operation = std::move(operation)});
}

std::vector<Diagnostic> Backend::Diagnostics() const {
  std::lock_guard lk(mu_);
  return std::vector<Diagnostic>(diagnostics_.begin(), diagnostics_.end());
}

Error Backend::CheckGate(const Context& ctx) {
  // A missing gate counts as disabled, and a gate that fails to answer blocks as well; only a
  // clear yes lets Prepare go on.
  if (o_.gate == nullptr) {
    Emit(DiagnosticCode(kDiagFeatureDisabled), kPhaseGate, kOutcomeBlocked);
    return MakeOpError(kCodeFeatureDisabled, kPhaseGate);
  }
  auto enabled = o_.gate->Enabled(ctx);
  if (!enabled.ok()) {
    Emit(DiagnosticCode(kDiagFeatureGateFailed), kPhaseGate, kOutcomeFailed);
    return MakeOpError(kCodeFeatureGateFailed, kPhaseGate, enabled.error());
  }
  if (!*enabled) {
    Emit(DiagnosticCode(kDiagFeatureDisabled), kPhaseGate, kOutcomeBlocked);
    return MakeOpError(kCodeFeatureDisabled, kPhaseGate);
  }
  return {};
}

Error CloseNetworkStatus(std::unique_ptr<NetworkStatusSubscription>& subscription) {
  if (subscription == nullptr) return {};
  Error err = subscription->Close();
  // Dropped even when Close failed, so a repeated release does not close the same subscription
  // twice.
  subscription.reset();
  return err;
}

Error Backend::AbandonPrepareLocked(const Error& op_error, const Request& request,
                                    std::unique_ptr<NetworkStatusSubscription>& subscription,
                                    bool record) {
  // No caller may cancel the clean-up of pins it never got.
  Error released = ReleaseOwnedPins(Context::Background(), request.generation, request);
  Error closed = CloseNetworkStatus(subscription);
  if (record) {
    // With `record` set, `op_error` must hold an OpError, because its code is read without a null
    // check.
    const OpError* op = FirstOpError(op_error);
    RecordDiagnosticLocked(Diagnostic{
        .code = DiagnosticCodeOf(op->code), .phase = kPhasePrepare, .outcome = kOutcomeFailed});
  }
  return JoinAfter(op_error, {released, closed});
}

Result<std::shared_ptr<PreparedAttempt>> Backend::Prepare(const Context& ctx,
                                                          const PrepareRequest& request) {
  if (ctx.Done()) return MakeOpError(kCodePrepareFailed, kPhasePrepare, ctx.Err());
  auto pins = NormalizePrepareRequest(request.routes);
  if (!pins.ok()) {
    Emit(DiagnosticCode(kDiagInvalidRequest), kPhaseGate, kOutcomeBlocked);
    return MakeOpError(kCodeInvalidRequest, kPhaseGate, pins.error());
  }
  // Runs before mu_ is taken, because CheckGate reports through Emit, which locks it.
  if (Error err = CheckGate(ctx)) return err;
  auto attempt_id = o_.new_attempt_id();
  if (!attempt_id.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, attempt_id.error());
  if (!ValidAttemptID(*attempt_id)) {
    return MakeOpError(kCodeJournalFailed, kPhaseJournal,
                       MakeError("attempt ID generator returned invalid value"));
  }

  // Held to the end, across the journal and platform calls, so two callers cannot both find
  // prepared_ empty. Release and Diagnostics wait as long as those calls take.
  std::lock_guard lk(mu_);
  if (closed_ || recovering_ || prepared_ != nullptr || current_ != nullptr) {
    return MakeOpError(kCodeAttemptActive, kPhasePrepare);
  }
  auto existing = o_.journal->Load();
  if (!existing.ok()) return MakeOpError(kCodeJournalFailed, kPhaseJournal, existing.error());
  // An entry left by an earlier attempt blocks a new one, rather than being overwritten.
  if (existing->has_value()) return MakeOpError(kCodeJournalConflict, kPhaseJournal);

  // Committed to generation_ only once the journal entry exists. From 4, a failed Create leaves 4
  // and the next try uses 5 again; after a successful Create, 5 is spent even if a later step
  // fails.
  const uint64_t generation = generation_ + 1;
  Request attempt_request{.generation = generation, .attempt_id = *attempt_id, .pins = *pins};
  const WallTime created = o_.now();
  Journal journal;
  journal.generation = generation;
  journal.attempt_id = *attempt_id;
  journal.stage = kStagePinsPrepared;
  journal.owned.pins = *pins;
  journal.created_at = created;
  journal.updated_at = created;
  // Written before PreparePins, so that if the process dies in between, a record of the pins it
  // may own is already there.
  if (Error err = o_.journal->Create(journal)) {
    return MakeOpError(kCodeJournalFailed, kPhaseJournal, err);
  }
  generation_ = generation;

  std::unique_ptr<NetworkStatusSubscription> subscription;
  if (NetworkStatusPlatform* events = AsNetworkStatusPlatform(*o_.platform)) {
    auto [sub_ctx, cancel] = WithTimeout(ctx, o_.subscribe_timeout);
    auto subscribed = events->SubscribeNetworkStatus(sub_ctx);
    if (!subscribed.ok()) {
      // The subscription is optional: a failure is recorded and the attempt goes on without it.
      RecordDiagnosticLocked(Diagnostic{.code = kDiagNetworkStatusSubscriptionFailed,
                                        .phase = kPhaseInspect,
                                        .outcome = kOutcomeFailed});
    } else if (*subscribed != nullptr) {
      subscription = std::move(*subscribed);
      RecordDiagnosticLocked(Diagnostic{
          .code = kDiagNetworkStatusSubscribed, .phase = kPhaseInspect, .outcome = kOutcomeOk});
    }
  }

  auto applied = o_.platform->PreparePins(ctx, attempt_request);
  if (!applied.ok()) {
    return AbandonPrepareLocked(MakeOpError(kCodePrepareFailed, kPhasePrepare, applied.error()),
                                attempt_request, subscription, /*record=*/true);
  }
  // A successful call is not enough; the platform must report the same set of pins that was asked
  // for.
  if (!SamePinSet(applied->applied_pins, attempt_request.pins)) {
    return AbandonPrepareLocked(
        MakeOpError(kCodePrepareResultInvalid, kPhasePrepare,
                    MakeError("prepare result does not prove all endpoint pins")),
        attempt_request, subscription, /*record=*/true);
  }
  auto active = o_.journal->Transition(generation, kStagePinsActive, o_.now());
  if (!active.ok()) {
    return AbandonPrepareLocked(MakeOpError(kCodeJournalFailed, kPhaseJournal, active.error()),
                                attempt_request, subscription, /*record=*/false);
  }

  // Counted now, because the request is moved into the attempt below.
  const int64_t pin_count = static_cast<int64_t>(attempt_request.pins.size());
  std::shared_ptr<PreparedAttempt> attempt(
      new PreparedAttempt(weak_from_this(), generation, *attempt_id, std::move(attempt_request),
                          std::move(subscription)));
  prepared_ = attempt;
  RecordDiagnosticLocked(Diagnostic{
      .code = kDiagPinsActive, .phase = kPhasePrepare, .outcome = kOutcomeOk, .count = pin_count});
  return attempt;
}

Stage PreparedAttempt::stage() const {
  auto backend = backend_.lock();
  // Changes to the stage need a live Backend, so once it is gone the field can be read without the
  // lock.
  if (!backend) return stage_;
  std::lock_guard lk(backend->mu_);
  return stage_;
}

bool PreparedAttempt::tun_attached() const {
  auto backend = backend_.lock();
  if (!backend) return tun_attached_;
  std::lock_guard lk(backend->mu_);
  return tun_attached_;
}

Error PreparedAttempt::ReleaseLocked(Backend& backend, const Context& ctx) {
  Error closed = CloseNetworkStatus(network_status_);
  Error released = backend.ReleaseOwnedPins(ctx, generation_, request_);
  if (released) {
    // finished_ stays false and prepared_ stays set, so the release can be tried again, and until
    // it succeeds Prepare refuses a new attempt.
    stage_ = kStageReleasingPins;
    return JoinAfter(released, {closed});
  }
  stage_ = kStageStopped;
  finished_ = true;
  // This may drop a reference to this very object, so its fields are set beforehand and none is
  // touched afterwards.
  if (backend.prepared_.get() == this) backend.prepared_.reset();
  return closed;
}

Error PreparedAttempt::Abort(const Context& ctx) {
  return ReleaseUnlessTaken(ctx, /*refuse_attached=*/true);
}

Error PreparedAttempt::Release(const Context& ctx) {
  return ReleaseUnlessTaken(ctx, /*refuse_attached=*/false);
}

Error PreparedAttempt::ReleaseUnlessTaken(const Context& ctx, bool refuse_attached) {
  auto backend = backend_.lock();
  if (!backend) return {};
  std::lock_guard lk(backend->mu_);
  // Checked first: a finished attempt is no longer prepared_, so the next test would turn a
  // harmless second release into an error.
  if (finished_) return {};
  if (backend->prepared_.get() != this || transferred_) {
    return MakeOpError(kCodeAttemptActive, kPhaseStop);
  }
  // Only Abort refuses here; Release goes ahead, and its caller must have torn the engine down
  // first.
  if (refuse_attached && tun_attached_) {
    return MakeOpError(kCodeAttemptActive, kPhaseStop,
                       MakeError("TUN was attached; tear engine down then call Release"));
  }
  return ReleaseLocked(*backend, ctx);
}

}  // namespace vx::modernhotspot
