// Names of servers and delay-test targets, looked up by the machine's name
// service (the engine never asks a peer to resolve a name of ours).
#pragma once

#include <string>

#include "base/ip_address.h"
#include "base/result.h"

namespace vx::proxyengine {

// An IPv4 literal answers for itself; a name gives its first IPv4 address,
// or "dns lookup <host>: no such host" when the machine knows none.
Result<IpAddress> LookupIpv4(const std::string& host);

}  // namespace vx::proxyengine
