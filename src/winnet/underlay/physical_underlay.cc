/*
 * Gathers the evidence for one endpoint and hands it to the selection. The three collections run
 * in sequence and the first failure ends the work, so an inventory is returned only after all
 * three succeed. ResolvePhysicalUnderlay turns a collection failure into the underlay error and
 * passes the selection's own result on as it is.
 */
#include "winnet/underlay/physical_underlay.h"

#include <utility>

namespace vx::winnet {

Result<PhysicalUnderlayInventory> CollectPhysicalUnderlayInventory(const Context& ctx,
                                                                   const IpAddress& endpoint) {
  PhysicalUnderlayInventory inventory;
  Result<InterfaceEvidenceMap> interfaces = CollectNetworkInterfaceEvidence(ctx);
  if (!interfaces.ok()) return interfaces.error();
  inventory.interfaces = std::move(*interfaces);
  Result<std::vector<NetworkRouteEvidence>> routes = CollectNetworkRouteEvidence(ctx);
  if (!routes.ok()) return routes.error();
  inventory.routes = std::move(*routes);
  Result<NetworkRouteEvidence> best = CollectGlobalBestRoute(endpoint);
  if (!best.ok()) return best.error();
  inventory.best_route = std::move(*best);
  return inventory;
}

Result<PhysicalUnderlaySelection> ResolvePhysicalUnderlay(const Context& ctx,
                                                          const IpAddress& endpoint) {
  Result<PhysicalUnderlayInventory> inventory = CollectPhysicalUnderlayInventory(ctx, endpoint);
  // No candidate has been examined yet, so the diagnostics stay empty and the cause alone tells
  // what failed.
  if (!inventory.ok()) return MakePhysicalUnderlayError({}, inventory.error());
  return SelectPhysicalUnderlay(endpoint, *inventory);
}

}  // namespace vx::winnet
