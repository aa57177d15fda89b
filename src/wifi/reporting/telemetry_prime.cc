// The telemetry token fetch, at start and at every attempt, and the flush
// on the way out.
#include "wifi/controller/controller.h"
#include "wifi/reporting/terminal_telemetry.h"

namespace vx::wifi {
// Fetches the telemetry token on a background task and settles that work before telemetry closes.
// Each start publishes a done signal and a canceller in members guarded by mu_, and cancels the
// fetch it replaces. CancelTelemetryPrime and FlushTelemetry copy those members under the lock but
// wait after releasing it, because the task needs the same lock before it can close its signal.
void Controller::PrimeTelemetryToken() { StartTelemetryPrime(); }

void Controller::StartTelemetryPrime() {
  DoneSignal done = std::make_shared<modernhotspot::Signal>();
  auto [ctx, cancel] = WithTimeout(tasks_.life(), opts_.seams.limits.prime);
  auto canceller = std::make_shared<Canceller>(std::move(cancel));
  std::shared_ptr<Canceller> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::move(telemetry_prime_cancel_);
    telemetry_prime_done_ = done;
    telemetry_prime_cancel_ = canceller;
  }
  if (previous) previous->Cancel();
  tasks_.Start([this, ctx = ctx, canceller, done](const Context&) {
    (void)eng_->PrimeTelemetryToken(ctx);
    canceller->Cancel();
    {
      std::lock_guard lock(mu_);
      // A newer start may have replaced both members by now; comparing the signal keeps this task
      // from dropping the newer canceller.
      if (telemetry_prime_done_ == done) telemetry_prime_cancel_.reset();
    }
    done->Close();
  });
}

void Controller::CancelTelemetryPrime() {
  std::shared_ptr<Canceller> cancel;
  DoneSignal done;
  {
    std::lock_guard lock(mu_);
    cancel = telemetry_prime_cancel_;
    done = telemetry_prime_done_;
  }
  if (cancel) cancel->Cancel();
  (void)WaitForSignals(opts_.seams.limits.prime_cancel_wait, {done});
}

Error Controller::FlushTelemetry(const Context& ctx) {
  if (!tel_) return {};
  DoneSignal prime;
  DoneSignal profile;
  std::shared_ptr<Canceller> cancel;
  {
    std::lock_guard lock(mu_);
    prime = telemetry_prime_done_;
    profile = diagnostic_profile_done_;
    cancel = telemetry_prime_cancel_;
  }
  bool complete = false;
  {
    auto [wait_ctx, wait_cancel] = WithTimeout(ctx, opts_.seams.limits.exit_signal_wait);
    complete = WaitForSignalsContext(wait_ctx, {prime, profile});
  }
  // When the profile alone ran out the wait, the prime is already closed and needs no cancel.
  if (!complete && cancel && prime && !prime->closed()) cancel->Cancel();
  return tel_.CloseContext(ctx);
}

}  // namespace vx::wifi
