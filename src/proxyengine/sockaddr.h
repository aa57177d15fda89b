// IP address values and the Windows layer's socket addresses.
#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "win/ip_types.h"

namespace vx::proxyengine {

win::SOCKADDR_INET ToSockaddr(const IpAddress& address, std::uint16_t port);
IpAddress FromSockaddr(const win::SOCKADDR_INET& address);

}  // namespace vx::proxyengine
