// The datagram side of the socket calls that winsock.cc shares with it:
// the options a UDP socket's endpoint takes, and a bound endpoint's row
// leaving the owner table when its socket closes.
#pragma once

#include <cstdint>
#include <span>

#include "win/sim/core/machine.h"
#include "win/sim/core/session.h"
#include "win/sim/sockets/socket_object.h"

namespace vx::win::sim {

bool IsDatagramOption(int level, int optname);
// The option on the socket's endpoint (made now if need be).
DWORD SetDatagramOption(const Session& call, SimSocket& socket, int level, int optname,
                        std::span<const std::uint8_t> value);
// Removes the endpoint's row; the caller holds the machine session.
DWORD ForgetDatagramRow(const Machine& m, const DatagramEndpoint& endpoint);

}  // namespace vx::win::sim
