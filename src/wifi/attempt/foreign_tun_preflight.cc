// Before any route is pinned or the engine starts: does another VPN or TUN
// capture the proxy endpoints, the control plane, the DNS server or the
// time probe? An interfering or undecidable finding blocks the connect.
#include "engine/system_network.h"
#include "wifi/attempt/foreign_tun_destinations.h"
#include "wifi/controller/controller.h"
#include "wifi/reporting/version_gates.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi {

Result<std::vector<winnet::ForeignTunDestination>> Controller::ForeignTunDestinations(
    const Context& ctx, const std::vector<IpAddress>& endpoints) {
  std::shared_ptr<engine::ProxyEndpointResolver> resolver = opts_.engine.endpoint_resolver;
  if (!resolver) resolver = engine::SystemEndpointResolver();
  return wifi::ForeignTunDestinations(ctx, endpoints, opts_.engine.server, *resolver);
}

winnet::ForeignTunInspection Controller::PreflightForeignTUN(
    const Context& ctx, const std::vector<IpAddress>& endpoints) {
  if (!VersionGateOpen(VersionGate::kForeignTunPreflight, opts_.engine.version)) {
    return {.report = {.level = winnet::ForeignTunLevel::kInactive,
                       .code = winnet::ForeignTunCode::kInactive},
            .error = {}};
  }
  Result<std::vector<winnet::ForeignTunDestination>> destinations =
      ForeignTunDestinations(ctx, endpoints);
  winnet::ForeignTunInspection inspected;
  if (!destinations.ok()) {
    inspected.report = {.level = winnet::ForeignTunLevel::kUnknown,
                        .code = winnet::ForeignTunCode::kOwnerUnknown,
                        .owner_unknown = true};
    inspected.error = winnet::MakeForeignTunError(winnet::ForeignTunCode::kOwnerUnknown,
                                                  inspected.report, destinations.error());
  } else if (opts_.seams.attempt.foreign_tun_inspect) {
    inspected = opts_.seams.attempt.foreign_tun_inspect(ctx, *destinations);
  } else {
    inspected = winnet::InspectForeignTUN(ctx, *destinations);
  }
  EmitForeignTunPreflight(inspected.error, inspected.report);
  return inspected;
}

}  // namespace vx::wifi
