// The controller's side of the offline recovery: the run at construction
// and before connects with its escalation to one automatic reset, the
// user's reset, and their telemetry.
#include "wifi/controller/controller.h"
#include "wifi/recovery/offline_recovery.h"
#include "wifi/recovery/recovery_reset.h"
#include "wifi/reporting/version_gates.h"

namespace vx::wifi {
namespace {

// Sent after the single steps with the whole run's result, so one event tells how the run ended.
inline constexpr std::string_view kOverallStep = "overall";
inline constexpr std::string_view kAutoEscalateStep = "auto_escalate";
// A pending failure gets this many counted retries before the automatic
// reset.
inline constexpr int kOfflineRecoveryRetries = 2;

}  // namespace

// Runs one recovery through the first source that is set: the detailed hook, which gets the
// observer, the plain hook, or the production steps. With the plain hook the "overall" event is
// the sole one, as it has no observer to call.
Error Controller::RunOfflineRecovery() {
  const RecoveryStepObserver observe = [this](std::string_view step, const Error& err) {
    EmitOfflineRecoveryStep(step, err);
  };
  Error result;
  if (recover_offline_detailed_) {
    result = recover_offline_detailed_(observe);
  } else if (recover_offline_) {
    result = recover_offline_();
  } else {
    result = RecoverOfflineWithObserver(observe);
  }
  EmitOfflineRecoveryStep(kOverallStep, result);
  tel_.Flush();
  return result;
}

// Gate before a connect: no error means it may go on. While an error is pending, the calls at
// counts 0 and 1 each retry; if both fail the count is 2 and the next call resets once. If that
// fails too, later calls return the pending error at once, until ClearOfflineRecovery starts the
// count afresh. Takes mu_ itself for short sections, so it is not to be called with mu_ held.
Error Controller::EnsureOfflineRecoveryLocked() {
  Error pending;
  int failures = 0;
  bool auto_reset_attempted = false;
  {
    std::lock_guard lock(mu_);
    pending = offline_recovery_err_;
    failures = offline_recovery_failures_;
    auto_reset_attempted = offline_recovery_auto_reset_attempted_;
  }
  if (!pending) return {};
  if (failures < kOfflineRecoveryRetries) return RetryOfflineRecoveryLocked(true);
  if (auto_reset_attempted) return Wrap(pending, "自动恢复上次网络状态仍失败，请联系支持");
  {
    // Set before the reset runs, so a reset that fails is not started again by the next connect.
    std::lock_guard lock(mu_);
    offline_recovery_auto_reset_attempted_ = true;
  }
  const Error reset = ResetOfflineRecoveryLocked();
  // The reset has already reported its own steps and "overall"; this extra step marks it as the
  // automatic one.
  EmitOfflineRecoveryResetStep(kAutoEscalateStep, reset);
  tel_.Flush();
  return reset;
}

// Without a pending error this succeeds and runs nothing. With count_failures false a failure
// still updates the error and status but does not bring the automatic reset nearer.
Error Controller::RetryOfflineRecoveryLocked(bool count_failures) {
  {
    std::lock_guard lock(mu_);
    if (!offline_recovery_err_) return {};
  }
  const Error failure = RunOfflineRecovery();
  if (!failure) {
    ClearOfflineRecovery();
    return {};
  }
  Error wrapped = Wrap(failure, "恢复上次网络状态失败");
  std::lock_guard lock(mu_);
  // Stored without the prefix, so that a later message wraps the cause itself and prefixes do not
  // pile up.
  offline_recovery_err_ = failure;
  if (count_failures) ++offline_recovery_failures_;
  st_.state = kStateError;
  st_.step = "offline_recovery";
  st_.error = wrapped.text();
  return wrapped;
}

Error Controller::ResetOfflineRecovery() {
  std::lock_guard op(op_mu_);
  bool live = false;
  {
    std::lock_guard lock(mu_);
    // An attempt that began and was not torn down counts as live in every state, for example an
    // attempt that ended in an error. Generation 0 means that no attempt has begun.
    live = st_.state == kStateOn || (attempt_generation_ > 0 && !torn_);
  }
  // Left as it is, the reset would delete a live session's journals and
  // report "off" with the engine still up.
  if (live) {
    std::shared_ptr<Canceller> runtime;
    {
      // Invalidating the quota recovery here makes one that is waiting for op_mu_ fail its
      // generation check, so it cannot reconnect after the reset. The runtime canceller is taken
      // under the lock but cancelled outside it, since stop callbacks may run on this thread.
      std::lock_guard intent(intent_mu_);
      InvalidateQuotaRecovery();
      runtime = TakeRuntimeCancelForDown();
    }
    if (runtime) runtime->Cancel();
    const Error torn = steps_.teardown("user_down");
    bool refuse = false;
    {
      std::lock_guard lock(mu_);
      // A failed teardown stops the reset for the modern backend and the gateway modes, whose
      // journals are then kept. After a failed legacy teardown the reset goes on.
      refuse = torn && (active_backend_ == kAttemptModern || IsGatewayMode(active_mode_));
    }
    SetStatusAfterDown(torn);
    if (refuse) return Wrap(torn, "重置前停止当前连接失败");
  }
  return ResetOfflineRecoveryLocked();
}

// Runs the ordinary recovery first and drops its result: what the journals can still undo is
// undone before they are removed, and a failure there must not block the reset. Expects op_mu_
// held, as ResetOfflineRecovery does.
Error Controller::ResetOfflineRecoveryLocked() {
  (void)RunOfflineRecovery();
  const RecoveryStepObserver observe = [this](std::string_view step, const Error& err) {
    EmitOfflineRecoveryResetStep(step, err);
  };
  const Error failure = reset_offline_detailed_ ? reset_offline_detailed_(observe)
                                                : ResetOfflineRecoveryJournals(observe);
  EmitOfflineRecoveryResetStep(kOverallStep, failure);
  tel_.Flush();
  if (!failure) {
    ClearOfflineRecovery();
    return {};
  }
  Error wrapped = Wrap(failure, "重置上次网络状态失败");
  std::lock_guard lock(mu_);
  // The error stays pending, so the next EnsureOfflineRecoveryLocked still sees it. The retry
  // count is left as it was.
  offline_recovery_err_ = failure;
  st_.state = kStateError;
  st_.step = "offline_recovery_reset";
  st_.error = wrapped.text();
  return wrapped;
}

Error Controller::ResetOfflineRecoveryJournals(const RecoveryStepObserver& observe) {
  return RunResetSteps(ProductionResetSteps(m_), observe);
}

// Clears the error, the count and the reset flag together, so that a later failure gets its two
// retries and one automatic reset again.
void Controller::ClearOfflineRecovery() {
  std::lock_guard lock(mu_);
  offline_recovery_err_ = {};
  offline_recovery_failures_ = 0;
  offline_recovery_auto_reset_attempted_ = false;
  st_.state = kStateOff;
  st_.hotspot_on = false;
  st_.ics_bound = false;
  st_.step = "off";
  st_.error.clear();
  st_.error_code.clear();
  st_.probe_phase.clear();
  st_.attempt_count = 0;
}

// The step name doubles as the failure code here, while the reset events share one fixed code.
void Controller::EmitOfflineRecoveryStep(std::string_view step, const Error& err) {
  EmitRecoveryStepEvent("offline_recovery", step, step, err);
}

void Controller::EmitOfflineRecoveryResetStep(std::string_view step, const Error& err) {
  EmitRecoveryStepEvent("offline_recovery_reset", "offline_recovery_reset_failed", step, err);
}

void Controller::EmitRecoveryStepEvent(std::string_view event, std::string_view failure_code,
                                       std::string_view step, const Error& err) {
  if (!tel_ || !VersionGateOpen(VersionGate::kOfflineRecoveryEvents, opts_.engine.version)) return;
  telemetry::Extra extra = {{"step_name", step}};
  if (!err) {
    tel_.Emit(event, telemetry::kResultOk, "", "", {}, extra);
    return;
  }
  const std::string text = SafeDiagnosticError(err);
  extra["error"] = text;
  tel_.Emit(event, telemetry::kResultFail, failure_code, text, {}, extra);
}

}  // namespace vx::wifi
