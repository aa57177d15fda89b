// The adapters and the IPv4 routing table captured for a failure's
// telemetry (schema "windows_route_v1"), and their bounded field map.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

class Manager;

inline constexpr std::string_view kRouteSnapshotSchema = "windows_route_v1";
// The field map's bound: its compact JSON text stays at or below this.
inline constexpr std::size_t kRouteSnapshotMaxBytes = 51200;

// Keys "friendly_name" (at most 128 bytes), "guid" (at most 64, the
// adapter name as Windows gives it), "if_index", "up", "description" (at
// most 160).
struct RouteSnapshotAdapter {
  std::string friendly_name;
  std::string guid;
  std::uint32_t index = 0;
  bool up = false;
  std::string description;
  friend bool operator==(const RouteSnapshotAdapter&, const RouteSnapshotAdapter&) = default;
};

// Keys "ifindex", "destination", "prefix_length", "nexthop" (dotted; ""
// when the next hop is not IPv4; "0.0.0.0" on-link), "metric" (the
// route's own), "protocol" (decimal), "default" (0.0.0.0/0).
struct IPv4RouteSnapshot {
  std::uint32_t if_index = 0;
  std::string destination;
  int prefix = 0;
  std::string next_hop;
  std::uint32_t metric = 0;
  std::string protocol;
  bool is_default = false;
  friend bool operator==(const IPv4RouteSnapshot&, const IPv4RouteSnapshot&) = default;
};

// Keys "route_schema", "adapters" and "routes" (left out when empty),
// "adapter_count" and "route_count" (before any bound), "truncated" (left
// out when false).
struct RouteSnapshot {
  std::string schema;
  std::vector<RouteSnapshotAdapter> adapters;
  std::vector<IPv4RouteSnapshot> routes;
  int original_adapter_count = 0;
  int original_route_count = 0;
  bool truncated = false;

  // The telemetry fields: every field above at top level, then
  // "diag_schema" (the schema again), within kRouteSnapshotMaxBytes.
  // Routes go in route order and adapters by index; what does not fit is
  // dropped from the end, routes before adapters, and marks it truncated.
  nlohmann::json Extra() const;
};

// Default routes first, then interface index, destination as text (byte
// order: 10.0.0.0 before 9.0.0.0), prefix length, next hop as text.
bool RouteSnapshotOrder(const IPv4RouteSnapshot& a, const IPv4RouteSnapshot& b);
void SortRouteSnapshot(RouteSnapshot& snapshot);

// The snapshot comes whatever failed: each half is read on its own, and a
// failed half is empty with count 0. `error` joins the failures, adapters
// ("adapter manager unavailable" without a manager, "list adapters: ...")
// before routes ("list IPv4 routes: ...").
struct RouteSnapshotCapture {
  RouteSnapshot snapshot;
  Error error;
};
RouteSnapshotCapture CaptureRouteSnapshot(const Context& ctx, Manager* manager);

// The IPv4 routes in table order; the context's error, and no rows, when
// it ends while they are read.
Result<std::vector<IPv4RouteSnapshot>> ListIPv4RoutesPlatform(const Context& ctx);

}  // namespace vx::winnet
