// The closed schema of UI events: the UI rows of the funnel catalogue, the
// one vocabulary the reporter checks them against again.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace vx::api {

inline constexpr std::string_view kUnsupportedUIEvent = "unsupported UI event";
inline constexpr std::string_view kAttributeCountMismatch = "attribute count mismatch";
inline constexpr std::string_view kInvalidRequiredAttribute = "invalid required attribute";
inline constexpr std::string_view kInvalidOptionalAttribute = "invalid optional attribute";

// The UI row of `name` and its attributes; kUnsupportedUIEvent for a name
// that is no UI event (the catalogue's other rows included).
Error ValidateUIEvent(std::string_view name, const nlohmann::json& attributes);

// `attributes` (null: none) against the rules: first the count (at least
// the required ones, at most all), then every required key with its check,
// then every other key with its optional check.
Error ValidateAttrs(const nlohmann::json& attributes, const telemetry::FunnelChecks& required,
                    const telemetry::FunnelChecks& optional);

}  // namespace vx::api
