// Quota exhaustion and recovery: the engine reports an exhausted quota
// while on, the controller tears the connection down to "exhausted", and a
// recovery task checks the quota at once and every recovery period until
// it can reconnect through the ordinary connect. A user's connect or
// disconnect, a newer exhaustion, success, a lasting failure or 20
// failures in a row end it; every decision to act is taken again after
// each wait, through the recovery's generation.
#include "wifi/controller/controller.h"
#include "wifi/modern/modern_codes.h"
#include "wifi/reporting/version_gates.h"

namespace vx::wifi {
namespace {

// Reconnections that may fail in a row before the recovery gives up.
inline constexpr int kQuotaRecoveryMaxFailures = 20;

Error RecoveryCancelled() { return Wrap(ContextCanceled(), "配额恢复已取消"); }

telemetry::Extra QuotaExtra(int64_t left_mb, int64_t used_mb, int attempted) {
  return {{"left_mb", left_mb}, {"used_mb", used_mb}, {"attempted", attempted}};
}

}  // namespace

void Controller::HandleQuotaExhausted(int64_t /*left_mb*/, int64_t /*used_mb*/) {
  std::unique_lock op(op_mu_);
  {
    std::lock_guard lock(mu_);
    if (st_.state != kStateOn) return;
  }
  {
    std::lock_guard intent(intent_mu_);
    if (down_active_ || cancel_requested_) return;
  }
  const Error torn = steps_.teardown("quota_exhausted");
  bool failed = false;
  {
    std::lock_guard lock(mu_);
    failed = torn && (active_backend_ == kAttemptModern || IsGatewayMode(active_mode_));
    if (failed) {
      st_.state = kStateError;
      st_.step = "quota_teardown_failed";
      st_.error = torn.text();
    } else {
      // A failed legacy teardown reports itself; the residue is found again
      // from the journals.
      st_.state = kStateExhausted;
      st_.step = "quota_exhausted";
      st_.hotspot_on = false;
      st_.ics_bound = false;
      st_.error.clear();
      st_.error_code.clear();
      st_.attempt_count = 0;
      st_.probe_phase.clear();
    }
  }
  if (failed) return;
  std::pair<Context, uint64_t> recovery;
  {
    std::lock_guard intent(intent_mu_);
    if (down_active_ || cancel_requested_) return;
    recovery = BeginQuotaRecovery();
  }
  op.unlock();
  StartQuotaRecovery(std::move(recovery.first), recovery.second);
}

std::pair<Context, uint64_t> Controller::BeginQuotaRecovery() {
  std::shared_ptr<Canceller> older;
  std::pair<Context, uint64_t> out;
  {
    std::lock_guard lock(recovery_mu_);
    older = std::move(quota_recovery_cancel_);
    ++recovery_generation_;
    // The controller's end ends the recovery and a connection it made.
    auto [ctx, cancel] = WithCancel(tasks_.life());
    quota_recovery_cancel_ = std::make_shared<Canceller>(std::move(cancel));
    out = {std::move(ctx), recovery_generation_};
  }
  // Outside recovery_mu: the stop callbacks run on this thread.
  if (older) older->Cancel();
  return out;
}

void Controller::InvalidateQuotaRecovery() {
  std::shared_ptr<Canceller> cancel;
  {
    std::lock_guard lock(recovery_mu_);
    ++recovery_generation_;
    cancel = std::move(quota_recovery_cancel_);
  }
  if (cancel) cancel->Cancel();
}

bool Controller::QuotaRecoveryCurrent(const Context& ctx, uint64_t generation) {
  if (ctx.Done() || generation == 0) return false;
  std::lock_guard lock(recovery_mu_);
  return recovery_generation_ == generation && quota_recovery_cancel_ != nullptr;
}

void Controller::FinishQuotaRecovery(uint64_t generation, bool keep) {
  std::shared_ptr<Canceller> cancel;
  {
    std::lock_guard lock(recovery_mu_);
    if (recovery_generation_ != generation) return;
    cancel = std::move(quota_recovery_cancel_);
  }
  if (!cancel) return;
  if (keep) {
    cancel->Release();
  } else {
    cancel->Cancel();
  }
}

void Controller::StartQuotaRecovery(Context ctx, uint64_t generation) {
  tasks_.Start([this, ctx = std::move(ctx), generation](const Context&) {
    QuotaRecoveryRun run;
    const SteadyDuration every = recovery_every_;
    const SteadyTime base = SteadyClock::now();
    int64_t tick = 0;
    while (QuotaRecoveryCheck(ctx, generation, run)) {
      // Ticks that passed during the check are dropped but the latest,
      // which is then due at once.
      const int64_t passed = (SteadyClock::now() - base) / every;
      tick = passed > tick ? passed : tick + 1;
      if (ctx.WaitUntil(base + tick * every)) break;
    }
    FinishQuotaRecovery(generation, run.keep);
  });
}

bool Controller::QuotaRecoveryMayProceed(const Context& ctx, uint64_t generation) {
  std::lock_guard intent(intent_mu_);
  return !down_active_ && !cancel_requested_ && QuotaRecoveryCurrent(ctx, generation);
}

bool Controller::QuotaRecoveryCheck(const Context& ctx, uint64_t generation,
                                    QuotaRecoveryRun& run) {
  if (!QuotaRecoveryCurrent(ctx, generation)) return false;
  auto quota = sync_quota_();
  // The engine reports its failed syncs itself.
  if (!quota.ok() || quota->first <= 0) return true;
  const auto [left_mb, used_mb] = *quota;
  if (!QuotaRecoveryMayProceed(ctx, generation)) return false;
  tel_.Emit("quota_recovery_start", telemetry::kResultOk, "", "", {},
            QuotaExtra(left_mb, used_mb, run.failures + 1));

  const Error err = RunQuotaRecoveryUp(ctx, generation);
  if (!err) {
    if (!QuotaRecoveryMayProceed(ctx, generation)) {
      AbortCancelledQuotaRecovery();
      return false;
    }
    tel_.Emit("quota_recovery_ready", telemetry::kResultOk, "", "", {},
              QuotaExtra(left_mb, used_mb, 1));
    // The connection's background work runs under the recovery's context.
    std::lock_guard intent(intent_mu_);
    run.keep = runtime_cancel_ != nullptr;
    return false;
  }
  if (!QuotaRecoveryCurrent(ctx, generation) || Is(err, ContextCanceled())) return false;

  ++run.failures;
  const std::string text = SafeDiagnosticError(err);
  telemetry::Extra extra = QuotaExtra(left_mb, used_mb, run.failures);
  extra["consecutive_fail"] = run.failures;
  if (const std::string code = DeterministicUpFailureCode(err); !code.empty()) {
    FailQuotaRecovery(err);
    tel_.Emit("quota_recovery_failed", telemetry::kResultFail, code, text, {}, extra);
    return false;
  }
  tel_.Emit("consecutive_failure", telemetry::kResultFail, "quota_recovery_up_failed", text, {},
            extra);
  if (run.failures < kQuotaRecoveryMaxFailures) return true;
  FailQuotaRecovery(err);
  tel_.Emit("quota_recovery_failed", telemetry::kResultFail, "recovery_retry_exhausted", text, {},
            extra);
  return false;
}

void Controller::FailQuotaRecovery(const Error& err) {
  std::lock_guard lock(mu_);
  st_.state = kStateError;
  if (st_.error.empty()) st_.error = err.text();
}

Error Controller::RunQuotaRecoveryUp(const Context& ctx, uint64_t generation) {
  std::lock_guard op(op_mu_);
  if (!QuotaRecoveryMayProceed(ctx, generation)) return RecoveryCancelled();
  {
    std::lock_guard lock(mu_);
    const bool from_failure =
        VersionGateOpen(VersionGate::kQuotaRecoveryFromFailures, opts_.engine.version) &&
        (st_.state == kStateError || st_.state == kStateFallbackOffer);
    if (st_.state != kStateExhausted && !from_failure) return RecoveryCancelled();
  }
  return recover_up_(ctx, generation);
}

void Controller::AbortCancelledQuotaRecovery() {
  std::lock_guard op(op_mu_);
  {
    std::lock_guard lock(mu_);
    if (st_.state != kStateOn && st_.state != kStateStarting) return;
  }
  const Error torn = steps_.teardown("quota_recovery_cancelled");
  std::lock_guard lock(mu_);
  if (torn && (active_backend_ == kAttemptModern || IsGatewayMode(active_mode_))) {
    st_.state = kStateError;
    st_.step = "teardown_failed";
    st_.error = torn.text();
    return;
  }
  st_.state = kStateOff;
  st_.step = "off";
  st_.hotspot_on = false;
  st_.ics_bound = false;
  st_.error.clear();
  st_.error_code.clear();
  st_.attempt_count = 0;
  st_.probe_phase.clear();
}

}  // namespace vx::wifi
