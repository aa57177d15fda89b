/*
 * Labels when a diagnostic snapshot was taken, and copies event extras so that anything but a
 * non-empty JSON object becomes an empty object.
 */
#include "wifi/reporting/snapshot_rules.h"

#include <nlohmann/json.hpp>

namespace vx::wifi {

std::string CachedSnapshotTiming(std::string_view phase, bool adapters_observed) {
  if (phase == "pre_start") return "pre_start_cached";
  // A failed start with observed adapters falls through to the poll label.
  if (phase == "start_failed" && !adapters_observed) return "command_return";
  if (phase == "pre_teardown") return "pre_teardown_cached";
  return "adapter_poll_return";
}

telemetry::Extra CloneDiagnosticExtra(const telemetry::Extra& extra) {
  if (!extra.is_object() || extra.empty()) return telemetry::Extra::object();
  return extra;
}

}  // namespace vx::wifi
