/*
 * Runs the gateway checks in a fixed order and collects what they learn into one snapshot.
 * Elevation comes first, then the adapters and default route, the PC's address, the network
 * category and the IPv6 default route, with a validation of the whole at the end. Later steps rely
 * on the adapter index, GUID and next hop found by earlier ones. The first failure ends the run,
 * and its error carries the snapshot as far as it was filled.
 */
#include "winnet/gateway/gateway_preflight_check.h"

#include "winnet/gateway/gateway_error.h"
#include "winnet/gateway/gateway_network_profile.h"
#include "winnet/gateway/gateway_readers.h"

namespace vx::winnet {
namespace {

constexpr std::string_view kDomainProfile = "domain";

}  // namespace

GatewayPreflightOutcome RunGatewayPreflight(const Context& ctx,
                                            const GatewayElevationCheck& is_elevated) {
  GatewayPreflightOutcome out;
  // A context done at this point gives its own bare error. Once the checks are under way, a
  // context error from a step is wrapped in that step's gateway code.
  if (Error err = ctx.Err()) {
    out.error = err;
    return out;
  }
  // Captures `out` by reference, so the error gets the snapshot as it stands at the moment of
  // failure. Fields must therefore be stored before the check that may refuse them.
  auto fail = [&](GatewayErrorCode code, std::string_view stage, const Error& cause) {
    out.error = WithGatewayPreflight(NewGatewayStageError(code, stage, cause), out.preflight);
    return out;
  };

  auto elevated = is_elevated();
  if (!elevated.ok() || !*elevated) {
    return fail(kGatewayAdminRequired, "validate_input",
                elevated.ok() ? Error() : elevated.error());
  }
  auto adapters = ReadGatewayAdapterSnapshots(ctx);
  if (!adapters.ok()) return fail(kGatewayNoDefaultRoute, "adapter_inventory", adapters.error());
  auto route = ReadGatewayDefaultRoute(ctx, *adapters);
  if (!route.ok()) {
    // A code already on the route error is kept, so an ambiguous route is not reported as a
    // missing one. The string is a named local because GatewayErrorCode is only a view of it.
    std::string code = GatewayCodeOf(route.error());
    return fail(code.empty() ? kGatewayNoDefaultRoute : GatewayErrorCode(code),
                "physical_adapter_missing", route.error());
  }

  // A reference into `out`, not a copy, so that `fail` sees each field as it is set.
  GatewayPreflight& p = out.preflight;
  p.physical_if_index = route->index;
  p.default_gateway = route->next_hop.ToString();
  p.dns = std::string(kGatewayDNS);
  auto adapter = adapters->find(route->index);
  if (adapter != adapters->end()) {
    p.physical_guid = adapter->second.guid;
    p.interface_kind = adapter->second.if_type == kIfTypeIeee80211 ? "wifi" : "ethernet";
  }
  if (adapter == adapters->end() || !GatewayPhysicalAdapterSupported(adapter->second)) {
    return fail(kGatewayAdapterUnsupported, "physical_adapter_identity", {});
  }

  GatewayLocalAddress local = ChooseGatewayLocalAddress(adapter->second.unicast, route->next_hop);
  // Stored before the ambiguity check, so that error still shows the last address that counted.
  if (local.address) {
    p.local_ipv4 = local.address->address.ToString();
    p.prefix_length = local.address->prefix_length;
  }
  if (!local.address) return fail(kGatewayNoPrivateIPv4, "physical_adapter_identity", {});
  if (local.ambiguous) {
    return fail(kGatewayAdapterUnsupported, "physical_adapter_identity",
                MakeError("physical interface has ambiguous private IPv4 addresses"));
  }
  if (!GatewayPrivateIPv4PrefixSupported(local.address->address, local.address->prefix_length)) {
    return fail(kGatewayPrefixUnsupported, "physical_adapter_identity",
                MakeError("connected IPv4 prefix is not entirely private"));
  }

  auto profile = GatewayNetworkProfileContext(ctx, p.physical_guid);
  if (!profile.ok()) {
    return fail(kGatewayNetworkProfileUnavailable, "adapter_identity", profile.error());
  }
  p.network_profile = *profile;
  if (p.network_profile == kDomainProfile) {
    return fail(kGatewayEnterpriseNetworkUnsupported, "adapter_identity", {});
  }

  auto ipv6 = GatewayIPv6DefaultRoutePresent(ctx, p.physical_if_index);
  // Not knowing whether an IPv6 default route exists is refused under the same code as finding
  // one; the cause tells the two apart.
  if (!ipv6.ok()) return fail(kGatewayIPv6BypassRisk, "physical_row_read", ipv6.error());
  if (*ipv6) return fail(kGatewayIPv6BypassRisk, "physical_row_read", {});

  // Catches what the single steps do not compare, such as a next hop equal to the PC's own
  // address.
  if (Error err = p.Validate()) return fail(kGatewayAdapterUnsupported, "validate_input", err);
  return out;
}

}  // namespace vx::winnet
