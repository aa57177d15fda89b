// Route snapshots of a failed attempt: the machine's adapters and IPv4
// routes with the failure's own fields, at most one per capture phase in
// one connect, captured on a task of their own so that neither the attempt
// nor its teardown waits for them.
#include <array>

#include "wifi/controller/controller.h"
#include "wifi/reporting/version_gates.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi {
namespace {

// A phase that is not listed here is refused by ReserveRouteSnapshot, so a new caller's phase must
// be added first.
constexpr std::array<std::string_view, 5> kRouteSnapshotPhases = {
    "cleanup", "pre_start", "start_failed", "stop_complete", "preheal_failed"};
// Phases are counted per funnel attempt; without one, under this name.
constexpr std::string_view kUnscopedAttempt = "unscoped";

bool KnownPhase(std::string_view phase) {
  for (std::string_view p : kRouteSnapshotPhases) {
    if (p == phase) return true;
  }
  return false;
}

}  // namespace

// Claims the phase before any capture starts, so two concurrent calls for one phase yield one
// snapshot. The gates come first, so a refused call does not use up the phase. A claim is not
// given back when the capture later fails.
bool Controller::ReserveRouteSnapshot(std::string_view phase) {
  if (!tel_ || !VersionGateOpen(VersionGate::kRouteSnapshots, opts_.engine.version) ||
      !KnownPhase(phase)) {
    return false;
  }
  std::string attempt = tel_.CurrentAttempt();
  if (attempt.empty()) attempt = kUnscopedAttempt;
  std::lock_guard lock(mu_);
  // Only the latest attempt is remembered. Within one attempt "pre_start" and then "start_failed"
  // both succeed and a second "pre_start" returns false; a new attempt name clears the set and
  // "pre_start" succeeds again.
  if (attempt != route_snapshot_attempt_) {
    route_snapshot_attempt_ = attempt;
    route_snapshot_phases_seen_.clear();
  }
  return route_snapshot_phases_seen_.emplace(phase).second;
}

void Controller::EmitRouteSnapshotAsync(std::string_view reason, std::string_view phase,
                                        const telemetry::Extra& extra) {
  if (!ReserveRouteSnapshot(phase)) return;
  // Taken before the task starts, because another attempt may be current by the time the capture
  // ends. The views are copied into strings for the same reason: the caller's text may be gone by
  // then.
  const telemetry::EventScope scope = tel_.CaptureScope();
  tasks_.Start([this, scope, reason = std::string(reason), phase = std::string(phase),
                extra = extra.is_object() ? extra : telemetry::Extra::object()](const Context&) {
    EmitReservedRouteSnapshot(reason, phase, extra, scope);
  });
}

winnet::RouteSnapshotCapture Controller::CaptureRouteSnapshotNow(const Context& ctx) {
  if (opts_.seams.capture_route_snapshot) return opts_.seams.capture_route_snapshot(ctx, m_.get());
  return winnet::CaptureRouteSnapshot(ctx, m_.get());
}

void Controller::EmitReservedRouteSnapshot(std::string_view reason, std::string_view phase,
                                           const telemetry::Extra& extra,
                                           const telemetry::EventScope& scope) {
  winnet::RouteSnapshotCapture captured;
  {
    // The time limit hangs on the tasks' life and not on the attempt's context, so cancelling the
    // attempt does not cut the capture short.
    auto [ctx, cancel] = WithTimeout(tasks_.life(), opts_.seams.limits.route_snapshot_capture);
    captured = CaptureRouteSnapshotNow(ctx);
  }
  telemetry::Extra fields = captured.snapshot.Extra();
  if (!fields.is_object()) fields = telemetry::Extra::object();
  const std::string schema = captured.snapshot.schema.empty()
                                 ? std::string(winnet::kRouteSnapshotSchema)
                                 : captured.snapshot.schema;
  fields["route_schema"] = schema;
  fields["diag_schema"] = schema;
  fields["capture_phase"] = phase;
  // The failure's fields overwrite captured ones of the same name, except the three keys that say
  // what was captured and when.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it.key() == "capture_phase" || it.key() == "route_schema" || it.key() == "diag_schema") {
      continue;
    }
    fields[it.key()] = it.value();
  }
  // A failed capture still sends the event, with whatever fields it has.
  if (captured.error) fields["capture_error"] = SafeDiagnosticError(captured.error);
  tel_.EmitForScope(scope, "route_snapshot", telemetry::kResultFail, reason, "", {}, fields);
  tel_.Flush();
}

void Controller::EmitGatewayRouteSnapshot(const Error& err) {
  const std::string code = winnet::GatewayCodeOf(err);
  if (code != winnet::kGatewayForwardingSetup && code != winnet::kGatewayForwardingVerify) return;
  EmitRouteSnapshotAsync(
      code, "start_failed",
      telemetry::Extra{{"gateway_code", code}, {"gateway_stage", winnet::GatewayStageOf(err)}});
}

}  // namespace vx::wifi
