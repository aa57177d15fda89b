/*
 * Applies two field rules, a closed word list and a pattern, to the extra data of route_snapshot
 * events; events of other steps, or with no extra data, pass through unchanged.
 */
#include "telemetry/metadata/metadata_normalizers.h"
#include "telemetry/metadata/metadata_patterns.h"
#include "telemetry/metadata/metadata_rules.h"

namespace vx::telemetry {
namespace {

std::span<const FieldRule> RouteSnapshotRules() {
  static const FieldRule rules[] = {
      Word("capture_phase", kCapturePhases),
      Pattern("route_schema", RouteSchemaPattern()),
  };
  return rules;
}

}  // namespace

Event NormalizeRouteSnapshotMetadata(Event event) {
  if (event.step != "route_snapshot" || event.extra.empty()) return event;
  ApplyFieldRules(event.extra, RouteSnapshotRules());
  return event;
}

}  // namespace vx::telemetry
