// What the gateway preflight reads from Windows: the IPv4 adapters with
// their addresses, the IPv4 route table's default route, and whether the
// physical interface has an IPv6 default route that could carry a
// device's traffic past the tunnel.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/result.h"
#include "winnet/gateway/gateway_choice.h"

namespace vx::winnet {

// How often the adapter list is fetched while it keeps growing.
inline constexpr int kGatewayAdapterFetchAttempts = 3;

// Every IPv4-capable interface by index (a later one with the same index
// wins), with its IPv4 unicast addresses in Windows' order.
Result<GatewayAdapterSnapshots> ReadGatewayAdapterSnapshots(const Context& ctx);

// SelectGatewayDefaultRoute over the IPv4 route table; a table that cannot
// be read is "gateway_no_default_route" with the failure as its cause.
Result<GatewayDefaultRoute> ReadGatewayDefaultRoute(const Context& ctx,
                                                    const GatewayAdapterSnapshots& adapters);

// Whether `index` has an IPv6 default route via a real next hop. A machine
// without IPv6 routes (ERROR_NOT_SUPPORTED, ERROR_NO_DATA) has none.
Result<bool> GatewayIPv6DefaultRoutePresent(const Context& ctx, std::uint32_t index);

}  // namespace vx::winnet
