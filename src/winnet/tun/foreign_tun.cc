/*
 * Collects an observation of the machine, classifies it and turns a blocking report into an error;
 * a failed collection is refused as owner unknown, with the report of an empty observation.
 */
#include "winnet/tun/foreign_tun.h"

#include "winnet/tun/foreign_tun_classify.h"
#include "winnet/tun/foreign_tun_observe.h"

namespace vx::winnet {

ForeignTunInspection InspectForeignTUN(const Context& ctx,
                                       std::span<const ForeignTunDestination> destinations) {
  Result<ForeignTunObservation> observation = CollectForeignTunObservation(ctx, destinations);
  if (!observation.ok()) {
    ForeignTunReport report = ClassifyForeignTun(ForeignTunObservation{});
    Error err = MakeForeignTunError(ForeignTunCode::kOwnerUnknown, report, observation.error());
    return {std::move(report), std::move(err)};
  }
  ForeignTunReport report = ClassifyForeignTun(*observation);
  if (!report.BlocksStartup()) return {std::move(report), {}};
  // Copies the report, so this comes before the move below.
  Error err = MakeForeignTunError(report.code, report);
  return {std::move(report), std::move(err)};
}

}  // namespace vx::winnet
