// The category Windows gave the network an adapter is connected to, read
// from the Network List Manager: "public", "private" or "domain".
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace vx::winnet {

// The category of the one connection whose adapter is `adapter_guid` (in
// any GUID form NormalizeNetworkGUID reads);
// "multiple network profiles found for adapter" or "network profile not
// found for adapter" otherwise. COM is joined and left on the calling
// thread, and every object is released on every way out.
Result<std::string> GatewayNetworkProfileContext(const Context& ctx, std::string_view adapter_guid);

}  // namespace vx::winnet
