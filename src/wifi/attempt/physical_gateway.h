// The next hop a route pin may use towards one proxy endpoint.
#pragma once

#include <string_view>

#include "base/ip_address.h"
#include "base/result.h"

namespace vx::wifi {

// The endpoint (unmapped) must be a valid address, neither unspecified nor
// multicast; the gateway text (trimmed) an address, not multicast, of the
// endpoint's family once unmapped. An unspecified gateway is an on-link
// route and is accepted. The result is the unmapped gateway.
Result<IpAddress> NormalizeModernPhysicalGateway(const IpAddress& endpoint,
                                                 std::string_view gateway);

}  // namespace vx::wifi
