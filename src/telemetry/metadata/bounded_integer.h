// The integer rule telemetry metadata shares.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace vx::telemetry {

// The value as a 64-bit integer in [min, max], or nothing. Accepted: JSON
// integers (signed or unsigned) and floating values that are whole and
// within the 64-bit range (spooled events come back as floats). Refused:
// everything else, booleans, texts, null, NaN and fractions included.
std::optional<int64_t> BoundedTelemetryInteger(const nlohmann::json& value, int64_t min,
                                               int64_t max);

}  // namespace vx::telemetry
