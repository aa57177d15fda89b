// TCP sockets bound and listening on this host's loopback: the machine's
// loopback is the host's, so a listener is a host socket that connections
// from the machine and from the host both reach.
#pragma once

#include "win/ip_types.h"
#include "win/sim/sockets/socket_object.h"

namespace vx::win::sim {

// bind for a TCP socket (the call's session is open).
DWORD BindStream(SimSocket& socket, const SOCKADDR_INET& name);

}  // namespace vx::win::sim
