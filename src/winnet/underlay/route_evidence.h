// Routing-table rows as route evidence, and the key that tells two routes
// apart when candidates are gathered.
#pragma once

#include <optional>
#include <string>

#include "win/iphlpapi.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {

// Nothing for a row on interface 0, with a destination or next hop of
// another family, or with a prefix longer than its (unmapped) address.
std::optional<NetworkRouteEvidence> NetworkRouteEvidenceFromRow(const win::MIB_IPFORWARD_ROW2& row);

// "destination|next hop|interface index|metric"; empty for a route on
// interface 0 or with an invalid destination.
std::string RouteEvidenceKey(const NetworkRouteEvidence& route);

}  // namespace vx::winnet
