// How a configuration request is described in telemetry and on the
// console: by the token prime and by a connect's preparation.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "billing/config_response.h"
#include "engine/options.h"
#include "telemetry/event.h"

namespace vx::engine {

// The "config_fetch" fields' fixed words.
inline constexpr std::string_view kDiagSchema = "windows_hotspot_v2";

using ConfigAnswer = std::optional<billing::EngineConfigResponse>;

// The attempts of the ConfigError in `err` when above 0; else 1 without
// an answer; else the answer's when above 0; else 1.
int ConfigRequestAttempts(const ConfigAnswer& answer, const Error& err);

// One line: the failure's fields when `err` holds a ConfigError, else
// "result=ok".
void LogConfigRequestOutcome(const ConsoleSink& console, std::string_view request_id,
                             std::string_view role, const ConfigAnswer& answer, const Error& err,
                             SteadyDuration elapsed);

// {"attempts"}; with `v2` the diagnostic form with its "operation" object.
telemetry::Extra ConfigFailureExtra(std::string_view request_id, std::string_view role,
                                    const ConfigAnswer& answer, const Error& err,
                                    SteadyDuration elapsed, bool v2);
// {"schema_version":0,"config_bytes","attempts"}; with `v2` the diagnostic
// form.
telemetry::Extra ConfigSuccessExtra(std::string_view request_id, std::string_view role,
                                    const ConfigAnswer& answer, SteadyDuration elapsed, bool v2);

}  // namespace vx::engine
