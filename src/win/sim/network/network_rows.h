// The IP Helper rows the network model answers with, shared by the calls
// that hand them out.
#pragma once

#include <string>

#include "win/iphlpapi.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {

SOCKET_ADDRESS SocketAddress(const SOCKADDR_INET& address);
MIB_IPINTERFACE_ROW InterfaceRow(const AdapterState& adapter, ADDRESS_FAMILY family);
MIB_IPFORWARD_ROW2 RouteRow(const NetworkState& state, const RouteState& route);
// "AF_INET", "AF_INET6", "AF_UNSPEC" or the number: what faults match.
std::string FamilyName(ADDRESS_FAMILY family);
bool KnownFamily(ADDRESS_FAMILY family);

// The source the stack picks on `adapter` for a packet toward `toward`: a
// usable address of the family, preferably one on the subnet the packet
// leaves into; the unspecified address when there is none.
SOCKADDR_INET PreferredSource(const AdapterState& adapter, const SOCKADDR_INET& toward,
                              int dad_delay_ms);

}  // namespace vx::win::sim
