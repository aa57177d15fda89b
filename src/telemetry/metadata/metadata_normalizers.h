// The rules that bound an event's structured metadata to closed values
// before it is recorded and again before it is uploaded. Each takes the
// event and returns it normalised; a value outside its rule disappears.
// NormalizeEventSize applies them in the order declared here.
#pragma once

#include <optional>

#include "telemetry/event_record.h"

namespace vx::telemetry {

// Node probe fields, on every event with extra fields.
Event NormalizeNodeTelemetryMetadata(Event event);
// The candidate list of a "connectivity" event that found no usable node:
// at most 32 well-formed candidates, each reduced to its three keys.
// Nothing when `value` is not a list.
std::optional<nlohmann::json> NormalizeNodeCandidates(const nlohmann::json& value);

// "route_snapshot" events.
Event NormalizeRouteSnapshotMetadata(Event event);

// "hotspot_start" events of diag_schema "windows_hotspot_v2": the TUN
// readiness map under "matching" and the Windows Runtime operation trace
// under "operation".
Event NormalizeWinRTOperationMetadata(Event event);
nlohmann::json NormalizeTUNReadinessMatching(const nlohmann::json& matching);
nlohmann::json NormalizeOperationPattern(const nlohmann::json& operation);

// "foreign_tun_preflight" events: the extra map rebuilt from its known keys
// and the error code kept only when it is one of the preflight's own.
Event NormalizeForeignTunTelemetry(Event event);

// "gateway_ipv6_preflight" events, likewise.
Event NormalizeGatewayIPv6Preflight(Event event);

}  // namespace vx::telemetry
