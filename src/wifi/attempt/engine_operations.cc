// The engine operations a Mobile Hotspot or gateway attempt runs, and the
// attempt step an engine failure names.
#include "wifi/attempt/engine_step.h"
#include "wifi/controller/controller.h"

namespace vx::wifi {

Result<ModernEnginePreparation> Controller::PrepareEngineModern(const Context& ctx) {
  if (opts_.seams.attempt.prepare_engine) return opts_.seams.attempt.prepare_engine(ctx);
  Result<std::shared_ptr<engine::Prepared>> prepared =
      eng_->PrepareConfigInCurrentSessionContext(ctx);
  if (!prepared.ok()) return prepared.error();
  ModernEnginePreparation out{.capability = std::move(*prepared)};
  // No configuration means no endpoints: the attempt stops at its routes,
  // before the engine starts.
  if (out.capability) out.endpoints = ModernEndpointAddresses(out.capability->EndpointSet());
  return out;
}

Error Controller::StartEngineModern(const Context& ctx, const ModernEnginePreparation& prepared) {
  if (opts_.seams.attempt.start_engine) return opts_.seams.attempt.start_engine(ctx, prepared);
  if (!prepared.capability) {
    return MakeError("prepared_nil", "prepared engine configuration is nil");
  }
  return eng_->StartPreparedContext(ctx, prepared.capability);
}

Error Controller::FinalizeEngineModern(const engine::RouteProof& check) {
  if (opts_.seams.attempt.finalize_engine) return opts_.seams.attempt.finalize_engine(check);
  return eng_->FinalizeReadyForOwnedCarrier(check);
}

Error Controller::DownEngineModern() {
  if (opts_.seams.attempt.down_engine) return opts_.seams.attempt.down_engine();
  return eng_->DownInCurrentSession();
}

void Controller::ClassifyEngineStep(const Error& err) {
  const std::string step = EngineStepFor(err);
  if (step == engine::kCodeTunConflict) {
    // The engine gave up after its three retries: four tries in all.
    EmitRouteSnapshotAsync("tun_conflict", "pre_start", telemetry::Extra{{"attempts", 4}});
  }
  SetAttemptStep(step);
}

}  // namespace vx::wifi
