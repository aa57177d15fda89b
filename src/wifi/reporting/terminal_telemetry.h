// The small pieces of the terminal telemetry that need no controller.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "wifi/controller/controller.h"

namespace vx::wifi {

// The funnel's name of an attempt backend: "winrt_tethering",
// "legacy_hosted_network", "gateway_router", else "unknown".
std::string_view CanonicalFunnelBackend(std::string_view backend);

// Waits until each given done queue is closed (absent ones are skipped);
// false when the limit or the context ended first.
bool WaitForSignals(SteadyDuration limit, const std::vector<DoneSignal>& signals);
bool WaitForSignalsContext(const Context& ctx, const std::vector<DoneSignal>& signals);

}  // namespace vx::wifi
