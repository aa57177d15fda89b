// The engine's own service traffic must not enter the tunnel: the
// service's addresses are excluded from the routes of every TUN inbound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "engine/options.h"
#include "proxyengine/options.h"

namespace vx::engine {

// The host name of the service's base URL (no port, no brackets); a URL
// without "://" is read as "http://" + it. Empty when there is none.
std::string BackendHost(std::string_view base_url);

// Appends a host prefix (/32, /128) for each of the host's addresses to
// "route_exclude_address" of every TUN inbound, in the resolver's order,
// and returns them; a host that does not resolve changes nothing. Each
// outcome is a console line.
std::vector<std::string> ExcludeBackendFromTun(const Context& ctx, proxyengine::Options& options,
                                               std::string_view base_url,
                                               ProxyEndpointResolver& resolver,
                                               const ConsoleSink& console);

}  // namespace vx::engine
