// The legacy road's failures as telemetry fields with stable names and
// closed value sets: a conflict probe's refusal, a hosted-network start
// failure, a preflight failure. The controller merges them into the event's
// extra fields.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/json.h"

namespace vx::winnet {

// The fields of the first of RuntimeConflictError, LegacyHotspotStartError
// and LegacyPreflightError found in the chain, in that order; none for any
// other error. A new object each call.
std::optional<nlohmann::json> TelemetryErrorFields(const Error& err);

}  // namespace vx::winnet
