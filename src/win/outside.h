// Where the world outside the machine answers a destination, for a relay
// that names destinations to peers of its own (a proxy server it asks to
// connect somewhere). On a PC of its own every public destination answers
// for itself. The simulated machine has an outside table instead: the
// public addresses that exist, each port answered by a service on this
// host's loopback, so that no packet leaves loopback. A relay maps every
// destination through this call before it dials it or names it to a peer.
//
// Result shape: a value with the Windows error number (WinResult).
#pragma once

#include "win/ip_types.h"
#include "win/types.h"

namespace vx::win {

// The address (IPv4, port in network byte order) that answers
// `destination` for `protocol` (IPPROTO_TCP or IPPROTO_UDP): a loopback
// destination itself; a public one as the outside table declares it.
// ERROR_HOST_UNREACHABLE when nobody answers (the attempt is noted like an
// unanswered connect); ERROR_INVALID_PARAMETER for a destination that is
// not IPv4.
WinResult<SOCKADDR_INET> ResolveOutsideDestination(const SOCKADDR_INET& destination, int protocol);

}  // namespace vx::win
