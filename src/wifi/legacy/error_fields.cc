/*
 * Copies an error's telemetry fields over an event's extra fields; an absent, non-object or empty
 * record leaves the event's fields as they were.
 */
#include "wifi/legacy/error_fields.h"

#include "winnet/legacy/telemetry_error_fields.h"

namespace vx::wifi {

telemetry::Extra WithErrorFields(telemetry::Extra fields, const Error& err) {
  const std::optional<nlohmann::json> found = winnet::TelemetryErrorFields(err);
  if (!found || !found->is_object() || found->empty()) return fields;
  if (!fields.is_object()) fields = telemetry::Extra::object();
  for (const auto& [key, value] : found->items()) fields[key] = value;
  return fields;
}

}  // namespace vx::wifi
