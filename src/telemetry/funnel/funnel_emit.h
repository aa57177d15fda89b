// Building and queueing funnel records under the reporter's lock; shared
// by the reporter's funnel methods.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/funnel/funnel_event.h"

namespace vx::telemetry {

struct ReporterCore;

// UI event identifiers the reporter remembers, to absorb the page's retries.
inline constexpr size_t kUIEventIdWindow = 512;

// Refusal texts of the funnel methods.
inline constexpr std::string_view kInvalidUIEventId = "invalid UI event id";
inline constexpr std::string_view kUIEventRequiresActiveAttempt =
    "UI event requires active attempt";
inline constexpr std::string_view kDeviceFunnelEventRequiresDeviceHash =
    "device funnel event requires device hash";
inline constexpr std::string_view kFunnelEventRequiresActiveAttempt =
    "funnel event requires active attempt";
inline constexpr std::string_view kInvalidAttemptFunnelIdentity = "invalid attempt funnel identity";
inline constexpr std::string_view kInvalidDeviceFunnelIdentity = "invalid device funnel identity";
inline constexpr std::string_view kInvalidDeviceFunnelAttempt = "invalid device funnel attempt";

// The build commit as funnel records carry it: trimmed and lower-cased,
// when that is "unknown" or 7 to 64 hex digits; "" otherwise.
std::string FunnelBuildCommit(std::string_view build_commit);

}  // namespace vx::telemetry
