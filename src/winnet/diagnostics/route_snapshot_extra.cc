// The route snapshot's bounded field map. Dropping the last route (then
// the last adapter) and serialising again until the text fits keeps the
// longest leading lists that fit; they are found here from the items'
// sizes in one pass, so thousands of routes cost no more than a few.
#include <algorithm>

#include "winnet/diagnostics/bounded_json.h"
#include "winnet/diagnostics/route_snapshot.h"

namespace vx::winnet {
namespace {

using nlohmann::ordered_json;

ordered_json AdapterJson(const RouteSnapshotAdapter& a) {
  return {{"friendly_name", a.friendly_name},
          {"guid", a.guid},
          {"if_index", a.index},
          {"up", a.up},
          {"description", a.description}};
}

ordered_json RouteJson(const IPv4RouteSnapshot& r) {
  return {{"ifindex", r.if_index},  {"destination", r.destination}, {"prefix_length", r.prefix},
          {"nexthop", r.next_hop},  {"metric", r.metric},           {"protocol", r.protocol},
          {"default", r.is_default}};
}

// The record with the first `adapters` and `routes` items of the lists.
ordered_json Document(const RouteSnapshot& s, const ordered_json& adapter_items,
                      const ordered_json& route_items, std::size_t adapters, std::size_t routes) {
  ordered_json doc = {{"route_schema", s.schema}};
  auto leading = [](const ordered_json& items, std::size_t n) {
    return ordered_json(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n));
  };
  if (adapters > 0) doc["adapters"] = leading(adapter_items, adapters);
  if (routes > 0) doc["routes"] = leading(route_items, routes);
  doc["adapter_count"] = s.original_adapter_count;
  doc["route_count"] = s.original_route_count;
  if (s.truncated) doc["truncated"] = true;
  doc["diag_schema"] = s.schema;
  return doc;
}

}  // namespace

nlohmann::json RouteSnapshot::Extra() const {
  RouteSnapshot s;
  s.schema = schema.empty() ? std::string(kRouteSnapshotSchema) : schema;
  s.adapters = adapters;
  s.routes = routes;
  SortRouteSnapshot(s);
  s.original_adapter_count = std::max(original_adapter_count, static_cast<int>(adapters.size()));
  s.original_route_count = std::max(original_route_count, static_cast<int>(routes.size()));
  s.truncated = truncated || static_cast<int>(adapters.size()) < s.original_adapter_count ||
                static_cast<int>(routes.size()) < s.original_route_count;

  ordered_json adapter_items = ordered_json::array();
  for (const RouteSnapshotAdapter& a : s.adapters) adapter_items.push_back(AdapterJson(a));
  ordered_json route_items = ordered_json::array();
  for (const IPv4RouteSnapshot& r : s.routes) route_items.push_back(RouteJson(r));
  std::size_t keep_adapters = s.adapters.size();
  std::size_t keep_routes = s.routes.size();

  std::string text =
      CompactJson(Document(s, adapter_items, route_items, keep_adapters, keep_routes));
  if (text.size() > kRouteSnapshotMaxBytes) {
    s.truncated = true;
    std::vector<std::size_t> adapter_bytes = ItemBytes(adapter_items);
    std::vector<std::size_t> route_bytes = ItemBytes(route_items);
    std::size_t bare = CompactJson(Document(s, adapter_items, route_items, 0, 0)).size();
    std::size_t with_adapters = bare + ListBytes("adapters", adapter_bytes, keep_adapters);
    if (with_adapters <= kRouteSnapshotMaxBytes) {
      keep_routes =
          LeadingItemsWithin("routes", route_bytes, kRouteSnapshotMaxBytes - with_adapters);
    } else {
      keep_routes = 0;
      keep_adapters =
          bare <= kRouteSnapshotMaxBytes
              ? LeadingItemsWithin("adapters", adapter_bytes, kRouteSnapshotMaxBytes - bare)
              : 0;
    }
    text = CompactJson(Document(s, adapter_items, route_items, keep_adapters, keep_routes));
    // The sums are exact; should they ever not be, the rule still holds.
    while (text.size() > kRouteSnapshotMaxBytes && (keep_routes > 0 || keep_adapters > 0)) {
      (keep_routes > 0 ? keep_routes : keep_adapters) -= 1;
      text = CompactJson(Document(s, adapter_items, route_items, keep_adapters, keep_routes));
    }
    if (text.size() > kRouteSnapshotMaxBytes) {
      return {{"route_schema", s.schema},
              {"diag_schema", s.schema},
              {"adapter_count", s.original_adapter_count},
              {"route_count", s.original_route_count},
              {"truncated", true}};
    }
  }
  return GenericMap(text);
}

}  // namespace vx::winnet
