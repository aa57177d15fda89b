// Socket addresses of IP Helper rows and adapter lists as IP address values,
// and back.
#pragma once

#include <optional>

#include "base/ip_address.h"
#include "base/result.h"
#include "win/ip_types.h"

namespace vx::winnet {

// AF_INET or AF_INET6 as it stands; an IPv6 scope id becomes a decimal
// zone. Nothing for another family.
std::optional<IpAddress> IpFromRawSockaddrInet(const win::SOCKADDR_INET& address);

// An adapter list's address, trusting only the length Windows gave it: at
// least 16 bytes for AF_INET, 28 for AF_INET6 (returned without a zone).
std::optional<IpAddress> IpFromSocketAddress(const win::SOCKET_ADDRESS& address);

// A route lookup destination: IPv4 (or IPv4-mapped) as AF_INET, IPv6
// without a zone as AF_INET6 with scope 0; "invalid route destination" for
// an invalid or zoned address.
Result<win::SOCKADDR_INET> RawSockaddrInetForUnderlay(const IpAddress& address);

}  // namespace vx::winnet
