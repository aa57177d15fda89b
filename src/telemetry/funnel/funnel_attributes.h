// The attribute map of a funnel event. Light on purpose: reporter.h
// includes it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vx::telemetry {

// A JSON object of texts and numbers (values decoded from JSON arrive as
// texts or doubles); null stands for an absent map. funnel_catalogue.h
// says what each event may carry.
using FunnelAttributes = nlohmann::json;

}  // namespace vx::telemetry
