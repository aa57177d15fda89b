// The start and end of an attempt and its operation events.
#include <nlohmann/json.hpp>

#include "wifi/controller/controller.h"
#include "wifi/reporting/redaction.h"

namespace vx::wifi {

// Starts a new generation and clears what the last attempt recorded, all under one hold of mu_, so
// that no reader holding it sees the new generation with old session data. The events go out after
// the lock is released, from values copied under it.
void Controller::BeginAttempt(std::string_view backend) {
  ConnectionMode mode;
  ControllerAttemptEvent start;
  bool dhcp = false;
  {
    std::lock_guard lock(mu_);
    ++attempt_generation_;
    active_backend_ = backend;
    attempt_started_ = Now();
    attempt_terminal_ = false;
    attempt_step_ = "attempt_start";
    st_.step = attempt_step_;
    st_.probe_phase.clear();
    st_.backend = backend;

    // From here the attempt counts as not torn down, even if it fails before changing anything;
    // ResetOfflineRecovery relies on this to decide whether a teardown is due.
    torn_ = false;
    diag_adapters_.clear();
    diag_adapters_observed_ = false;
    hotspot_idx_ = 0;
    tun_idx_ = 0;
    runtime_owned_ = false;
    hotspot_command_attempted_ = false;
    hotspot_owned_ = false;
    bypass_attempted_ = false;
    ics_owned_ = false;
    ics_public_guid_.clear();
    ics_private_guid_.clear();
    modern_prepared_.reset();
    modern_session_.reset();
    modern_engine_touched_ = false;
    modern_start_called_ = false;
    modern_recovery_failed_ = false;
    modern_operation_trace_.reset();
    ClearGatewaySessionLocked();
    st_.fallback = {};
    st_.gateway_setup = {};

    mode = active_mode_.empty() ? ConnectionMode(kModeHotspot) : active_mode_;
    // True only for the legacy backend without ICS. It reads active_backend_, so it has to come
    // after the assignment above.
    dhcp = active_backend_ == kAttemptLegacy && !use_ics_;
    start = ControllerAttemptEvent{.generation = attempt_generation_,
                                   .backend = active_backend_,
                                   .operation = "attempt",
                                   .outcome = "start"};
  }
  if (opts_.seams.attempt_step) opts_.seams.attempt_step("attempt_start");
  // The new session is opened before the first event of the attempt is emitted.
  const std::string session = tel_.NewSession();
  tel_.Emit("wifi_attempt_start", telemetry::kResultOk, "", "", {},
            telemetry::Extra{{"mode", mode}, {"dhcp", dhcp}});
  EmitSystemProfileOnce(session);
  EmitControllerAttemptEvent(start);
}

// Closes the attempt once: the first call sets attempt_terminal_ and later ones return without
// printing, so the first outcome stands until BeginAttempt clears the flag.
void Controller::FinishAttemptEvent(std::string_view outcome, std::string_view reason,
                                    const Error& err) {
  ControllerAttemptEvent closing;
  std::shared_ptr<ModernControllerBackend> modern;
  {
    std::lock_guard lock(mu_);
    if (attempt_terminal_) return;
    attempt_terminal_ = true;
    closing = ControllerAttemptEvent{.generation = attempt_generation_,
                                     .backend = active_backend_,
                                     .operation = "attempt",
                                     .outcome = std::string(outcome),
                                     .reason = std::string(reason),
                                     .elapsed_ms = WholeMillis(Now() - attempt_started_),
                                     .step = attempt_step_,
                                     .detail = LocalErrorDetail(err)};
    // The copied pointer keeps the backend alive once mu_ is released, even if modern_ is reset
    // meanwhile.
    if (active_backend_ == kAttemptModern) modern = modern_;
  }
  if (modern) {
    // Diagnostics are printed ahead of the closing event, so that it ends the attempt's output.
    // They take generation and backend from the closing snapshot, not from the members, which a
    // new attempt may have changed by now.
    for (const modernhotspot::Diagnostic& d : modern->Diagnostics()) {
      EmitControllerAttemptEvent(ControllerAttemptEvent{.generation = closing.generation,
                                                        .backend = closing.backend,
                                                        .operation = "modern_diagnostic",
                                                        .outcome = d.outcome.str(),
                                                        .reason = d.code.str(),
                                                        .elapsed_ms = d.duration_ms,
                                                        .step = d.phase.str()});
    }
  }
  EmitControllerAttemptEvent(closing);
}

// Reports one operation of the current attempt. The elapsed time counts from the caller's
// `started`, not from the attempt's start: an operation begun 250 ms ago gives 250 however old the
// attempt is.
void Controller::EmitControllerOperation(std::string_view operation, std::string_view outcome,
                                         std::string_view reason, const Error& err,
                                         SteadyTime started) {
  ControllerAttemptEvent event;
  bool v2 = false;
  std::shared_ptr<ModernControllerBackend> modern;
  {
    std::lock_guard lock(mu_);
    event = ControllerAttemptEvent{.generation = attempt_generation_,
                                   .backend = active_backend_,
                                   .operation = std::string(operation),
                                   .outcome = std::string(outcome),
                                   .reason = std::string(reason),
                                   .elapsed_ms = WholeMillis(Now() - started),
                                   .step = attempt_step_,
                                   .detail = LocalErrorDetail(err)};
    // Decided under the same lock as the event, so the flag, the backend and the printed record
    // belong to the same attempt.
    v2 = modern_telemetry_v2_ && active_backend_ == kAttemptModern;
    modern = modern_;
  }
  EmitControllerAttemptEvent(event);
  // The extra telemetry goes out for this one operation name alone; renaming it at a caller would
  // silently end it.
  if (v2 && modern && operation == "modern_start_tethering") {
    EmitModernStartV2(err, modern->Diagnostics(), event);
  }
}

// An event that cannot be encoded is dropped without a trace, so printing never fails the attempt.
void Controller::EmitControllerAttemptEvent(const ControllerAttemptEvent& event) {
  if (std::optional<std::string> line = ControllerAttemptEventLine(event)) Print(*line);
}

// Sets the step in two places: attempt_step_ is what later events carry, st_.step is what the
// status shows. The seam is called after mu_ is released, so it may take that lock itself.
void Controller::SetAttemptStep(std::string_view step) {
  {
    std::lock_guard lock(mu_);
    attempt_step_ = step;
    st_.step = attempt_step_;
  }
  if (opts_.seams.attempt_step) opts_.seams.attempt_step(step);
}

// Passes this connection's SSID and password along with the error, as DiagnosticErrorText cannot
// know these values by itself.
std::string Controller::SafeDiagnosticError(const Error& err) const {
  return DiagnosticErrorText(err, {opts_.ssid, opts_.pass});
}

}  // namespace vx::wifi
