// The attempt's terminal events ("wifi_ready", "wifi_failed",
// "wifi_cancelled", once per attempt), the compatibility preflight event,
// and the bounded flush after a failed or cancelled attempt.
#include "wifi/reporting/terminal_telemetry.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "wifi/controller/controller.h"
#include "wifi/reporting/failure_classification.h"
#include "wifi/reporting/gateway_failure_fields.h"
#include "wifi/reporting/version_gates.h"

namespace vx::wifi {
// Reports how an attempt ended, as a funnel event plus a detailed event, and pushes the result out
// within fixed time limits. Each terminal method makes sure an attempt exists, copies controller
// state under mu_, and lets EmitAttemptTerminal decide whether to go on: when it answers false,
// the detailed event, the finish and the flush are all skipped. Failed and cancelled attempts end
// in FlushTerminalTelemetry, which first gives the token fetch and the diagnostic profile a
// bounded time to finish.
std::string_view CanonicalFunnelBackend(std::string_view backend) {
  if (backend == kAttemptModern) return "winrt_tethering";
  if (backend == kAttemptLegacy) return "legacy_hosted_network";
  if (backend == kAttemptGateway) return "gateway_router";
  return "unknown";
}

// Waits one signal after another on the same context, so the deadline covers the whole list: if
// the first takes most of the time, the next has just the remainder.
bool WaitForSignalsContext(const Context& ctx, const std::vector<DoneSignal>& signals) {
  for (const DoneSignal& s : signals) {
    if (!s) continue;
    if (!s->Wait(ctx)) return false;
  }
  return true;
}

// The context has no parent, so cancelling an attempt does not shorten this wait; the limit alone
// ends it.
bool WaitForSignals(SteadyDuration limit, const std::vector<DoneSignal>& signals) {
  auto [ctx, cancel] = WithTimeout(Context(), limit);
  return WaitForSignalsContext(ctx, signals);
}

// Begins an attempt only when none is current, so a terminal event raised early still has an
// attempt to belong to.
void Controller::EnsureTelemetryAttempt() {
  if (tel_.CurrentAttempt().empty()) (void)tel_.BeginAttempt();
}

bool Controller::EmitWiFiReady(bool close_attempt) {
  EnsureTelemetryAttempt();
  AttemptBackend backend;
  ConnectionMode mode;
  bool dhcp = false;
  {
    std::lock_guard lock(mu_);
    backend = active_backend_;
    mode = active_mode_.empty() ? ConnectionMode(kModeHotspot) : active_mode_;
    // True just for the legacy backend running without ICS; read under the same lock as the
    // backend so the two agree.
    dhcp = backend == kAttemptLegacy && !use_ics_;
  }
  if (!tel_.EmitAttemptTerminal("wifi_ready", telemetry::FunnelAttributes{
                                                  {"backend", CanonicalFunnelBackend(backend)}})) {
    return false;
  }
  tel_.Emit("wifi_ready", telemetry::kResultOk, "", "", {},
            telemetry::Extra{{"mode", mode}, {"dhcp", dhcp}});
  if (close_attempt) FinishAttemptEvent("ready", "", {});
  tel_.Flush();
  return true;
}

void Controller::EmitWiFiFailed(const Error& err) {
  EnsureTelemetryAttempt();
  std::string step;
  std::string status_code;
  ConnectionMode mode;
  {
    std::lock_guard lock(mu_);
    step = attempt_step_;
    // "attempt_start" says little about where things failed, so the status step replaces it when
    // there is one: "attempt_start" with a status step of "gateway_preflight" reports
    // "gateway_preflight". A more specific attempt step is kept.
    if ((step.empty() || step == "attempt_start") && !st_.step.empty()) step = st_.step;
    status_code = st_.error_code;
    mode = active_mode_;
  }
  if (step.empty()) step = "unknown";
  const LegacyFailureCodeFunc legacy_code = [this](const Error& e) {
    return steps_.legacy_failure ? steps_.legacy_failure(e).code : std::string();
  };
  const std::string input = FunnelFailureInputCode(status_code, err, step, legacy_code);
  const FailureClassification c = ClassifyFunnelFailure(input, step);
  const telemetry::FunnelAttributes attrs{{"failure_code", c.code},
                                          {"failure_class", c.failure_class},
                                          {"retryable", c.retryable},
                                          {"next_action", c.next_action},
                                          {"failed_step", CanonicalFunnelStep(step)}};
  if (!tel_.EmitAttemptTerminal("wifi_failed", attrs)) return;

  telemetry::Extra extra{{"failed_step", step}};
  // The raw code is added only when classification ended in the unknown code and the filter
  // accepts it; a recognised failure is already described by its class.
  if (c.code == kUnknownCode && SafeOriginalFailureCode(input)) extra["original_code"] = input;
  std::string message = err.text();
  if (IsGatewayMode(mode)) {
    // In gateway modes the error's own text is not used as the event message. Unless the running
    // version has the detail gate open, the message stays empty and no gateway fields are added.
    message.clear();
    if (GatewayFailureDetailEnabled(opts_.engine.version)) {
      const GatewayFailureTelemetry gateway = GatewayFailureTelemetryOf(err);
      message = gateway.message;
      for (auto it = gateway.fields.begin(); it != gateway.fields.end(); ++it) {
        // Assignment overwrites, so a gateway field named like an earlier key, such as
        // "failed_step", replaces that value.
        extra[it.key()] = it.value();
      }
      if (step == "gateway_preflight") {
        EmitHotspotSnapshotAsync("start_failed", "command_return", "fail", 0);
      }
    }
  }
  tel_.Emit("wifi_failed", telemetry::kResultFail, step, message, {}, extra);
  FinishAttemptEvent("failed", step, err);
  tel_.Flush();
  FlushTerminalTelemetry();
}

void Controller::EmitWiFiCancelled(const Error& err) {
  EnsureTelemetryAttempt();
  std::string step;
  {
    std::lock_guard lock(mu_);
    step = attempt_step_.empty() ? std::string("unknown") : attempt_step_;
  }
  if (!tel_.EmitAttemptTerminal(
          "wifi_cancelled",
          telemetry::FunnelAttributes{{"current_step", CanonicalFunnelStep(step)}})) {
    return;
  }
  tel_.Emit("wifi_cancelled", telemetry::kResultSkip, "user_down", "", {},
            telemetry::Extra{{"failed_step", step}});
  // A cancellation without an error of its own is recorded as a context cancellation, so the
  // finished attempt still carries a reason.
  FinishAttemptEvent("cancelled", "user_down", err ? err : ContextCanceled());
  tel_.Flush();
  FlushTerminalTelemetry();
}

// An empty code means the preflight passed; any other is classified as a failure of the
// "legacy_hotspot_preflight" step.
void Controller::EmitCompatibilityPreflight(std::string_view code) {
  if (code.empty()) {
    (void)tel_.EmitFunnel("compatibility_preflight", telemetry::FunnelAttributes{{"result", "ok"}});
    return;
  }
  const FailureClassification c = ClassifyFunnelFailure(code, "legacy_hotspot_preflight");
  (void)tel_.EmitFunnel("compatibility_preflight",
                        telemetry::FunnelAttributes{{"result", "fail"},
                                                    {"failure_code", c.code},
                                                    {"failure_class", c.failure_class},
                                                    {"retryable", c.retryable},
                                                    {"next_action", c.next_action}});
}

// The wait's result is ignored, so the flush is tried even if a signal never closes. Wait and
// flush have separate limits, and the caller can be held for up to about their sum.
void Controller::FlushTerminalTelemetry() {
  DoneSignal prime;
  DoneSignal profile;
  {
    std::lock_guard lock(mu_);
    prime = telemetry_prime_done_;
    profile = diagnostic_profile_done_;
  }
  (void)WaitForSignals(opts_.seams.limits.terminal_signal_wait, {prime, profile});
  auto [ctx, cancel] = WithTimeout(Context(), opts_.seams.limits.terminal_flush);
  if (Error err = tel_.FlushContext(ctx)) {
    Print("[wifi] terminal telemetry flush deferred to spool replay: " + err.text() + "\n");
  }
}

}  // namespace vx::wifi
