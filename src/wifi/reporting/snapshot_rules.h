// The small rules of the hotspot snapshots: the timing a cached snapshot
// is labelled with, and the copy of a caller's extra fields.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/event.h"

namespace vx::wifi {

// "pre_start_cached", "command_return" (a failed start before any adapter
// poll), "pre_teardown_cached", else "adapter_poll_return".
std::string CachedSnapshotTiming(std::string_view phase, bool adapters_observed);

// A copy of a non-empty object; anything else gives an empty object.
telemetry::Extra CloneDiagnosticExtra(const telemetry::Extra& extra);

}  // namespace vx::wifi
