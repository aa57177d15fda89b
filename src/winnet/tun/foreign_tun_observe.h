// Reading the machine for the foreign-TUN decision: the candidate foreign
// interfaces and their routes, the path of every destination, and the
// filtering and name-resolution policies.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "winnet/tun/foreign_tun_types.h"
#include "winnet/underlay/network_evidence.h"

namespace vx::winnet {

// The GUID of the product's own TUN adapter, as the one valid TUN cleanup
// authority of the journals names it; nothing when none does.
std::optional<std::string> CurrentProductTunOwnershipGUID();

// The interfaces that are VPN or virtual by their evidence, or carry the
// product's TUN name; `product_guid` ("" for none) marks the product's own.
std::vector<ForeignTunInterface> ForeignTunCandidates(const InterfaceEvidenceMap& evidence,
                                                      std::string_view product_guid);

// Fails only when the interface or route evidence cannot be read, or `ctx`
// ends during the destination proofs; a policy that cannot be read is
// recorded as not inspected.
Result<ForeignTunObservation> CollectForeignTunObservation(
    const Context& ctx, std::span<const ForeignTunDestination> destinations);

}  // namespace vx::winnet
