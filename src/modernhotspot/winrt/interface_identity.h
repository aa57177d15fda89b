// Which interface an adapter GUID is now, and which interface the system
// routes a destination through. Both read Windows afresh on every call and
// run on the caller's task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ip_address.h"
#include "base/result.h"
#include "win/guid.h"
#include "win/iphlpapi.h"

namespace vx::modernhotspot::winrt {

struct InterfaceIdentity {
  // Braced upper case, of the GUID the LUID maps back to.
  std::string guid;
  std::uint64_t luid = 0;
  std::uint32_t index = 0;
};

// The GUID's LUID and index, proven by the LUID mapping back to the GUID
// and a non-zero index.
Result<InterfaceIdentity> ResolveInterfaceIdentity(std::string_view guid_text);
// As above for a parsed GUID. `interface_gone`, when given, is set when
// the GUID names no interface at all.
Result<InterfaceIdentity> ResolveInterfaceGUID(const win::GUID& guid, bool* interface_gone);

// The row the system as a whole would route `destination` by: the best
// interface, then its best route, which must leave through it.
// `destination_text` names the destination in messages.
Result<win::MIB_IPFORWARD_ROW2> GlobalBestRoute(const win::SOCKADDR_INET& destination,
                                                std::string_view destination_text);

struct BestRouteAnswer {
  // Canonical texts; the next hop with its zone when it has one.
  std::string destination;
  std::uint32_t interface_index = 0;
  std::string next_hop;
};
Result<BestRouteAnswer> BestRoute(std::string_view destination);

struct BestRouteCheck {
  BestRouteAnswer route;
  Error err;
};
// No error only when the best route leaves through `tun_index` and that is
// not 0; the route found comes back either way (empty when none was).
BestRouteCheck VerifyBestRouteInterface(std::string_view destination, std::uint32_t tun_index);

}  // namespace vx::modernhotspot::winrt
