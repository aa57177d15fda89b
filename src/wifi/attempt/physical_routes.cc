// The physical route that carries each proxy endpoint outside the TUN,
// which the attempt pins before the engine starts.
#include "wifi/attempt/physical_gateway.h"
#include "wifi/attempt/underlay_fields.h"
#include "wifi/controller/controller.h"
#include "winnet/underlay/physical_underlay.h"

namespace vx::wifi {

// The work sits in a lambda so that each of its failures passes the one snapshot call at the end.
// A replaced resolve_routes returns before that and leaves no snapshot. The result is all or
// nothing: the first endpoint that fails drops the routes gathered so far.
Result<std::vector<modernhotspot::PhysicalRoute>> Controller::ResolveModernRoutes(
    const Context& ctx, const std::vector<IpAddress>& endpoints) {
  const AttemptOperations& ops = opts_.seams.attempt;
  if (ops.resolve_routes) return ops.resolve_routes(ctx, endpoints);
  auto resolve = [&]() -> Result<std::vector<modernhotspot::PhysicalRoute>> {
    if (endpoints.empty()) {
      return MakeError("no_pinnable_endpoint", "配置没有可静态 pin 的代理 endpoint");
    }
    std::vector<modernhotspot::PhysicalRoute> routes;
    for (const IpAddress& endpoint : endpoints) {
      // Tested before each endpoint, so a cancelled attempt stops between lookups.
      if (ctx.Done()) return ctx.Err();
      Result<winnet::PhysicalUnderlaySelection> selected =
          ops.resolve_underlay ? ops.resolve_underlay(ctx, endpoint)
                               : winnet::ResolvePhysicalUnderlay(ctx, endpoint);
      if (!selected.ok()) return Wrap(selected.error(), "physical route unavailable");
      Result<IpAddress> gateway =
          NormalizeModernPhysicalGateway(endpoint, selected->route.next_hop.ToString());
      if (!gateway.ok()) return gateway.error();
      // The endpoint is stored as the caller gave it, while the gateway is the unmapped form.
      routes.push_back(modernhotspot::PhysicalRoute{.endpoint = endpoint,
                                                    .interface_guid = selected->iface.guid,
                                                    .interface_luid = selected->iface.luid,
                                                    .interface_index = selected->iface.if_index,
                                                    .gateway = *gateway});
    }
    return routes;
  };
  Result<std::vector<modernhotspot::PhysicalRoute>> routes = resolve();
  if (!routes.ok()) {
    // The error is still returned below, as the capture runs on its own task. An error without
    // underlay diagnostics, such as no_pinnable_endpoint, adds no fields.
    EmitRouteSnapshotAsync("physical_underlay_unavailable", "pre_start",
                           UnderlayFailureFields(routes.error()));
  }
  return routes;
}

}  // namespace vx::wifi
