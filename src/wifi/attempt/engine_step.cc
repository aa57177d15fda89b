/*
 * Picks the attempt step for an engine error from its code.
 */
#include "wifi/attempt/engine_step.h"

#include <array>

#include "engine/up_error.h"

namespace vx::wifi {

std::string EngineStepFor(const Error& err) {
  static constexpr std::array<std::string_view, 4> kOwnSteps = {
      engine::kCodeEngineLocal, engine::kCodeFetchConfig, engine::kCodeTunConflict,
      engine::kCodePortConflict};
  const engine::Code code = engine::CodeOf(err);
  for (std::string_view step : kOwnSteps) {
    // The code's own text is the step name, so listing a further code here creates a step of that
    // name.
    if (code == step) return code;
  }
  return "dataplane";
}

}  // namespace vx::wifi
