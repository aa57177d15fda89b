/*
 * Converts between Windows socket addresses and IpAddress, with the address family deciding which
 * address field is used.
 */
#include "winnet/ipv4/ip_sockaddr.h"

#include <string>

namespace vx::winnet {

std::optional<IpAddress> IpFromRawSockaddrInet(const win::SOCKADDR_INET& address) {
  switch (address.si_family) {
    case win::AF_INET:
      return IpAddress::V4(address.sin_addr);
    case win::AF_INET6:
      // Scope id 0 means no zone; any other becomes its decimal text, so 12 gives zone "12".
      return IpAddress::V6(address.sin6_addr, address.sin6_scope_id != 0
                                                  ? std::to_string(address.sin6_scope_id)
                                                  : std::string());
    default:
      return std::nullopt;
  }
}

std::optional<IpAddress> IpFromSocketAddress(const win::SOCKET_ADDRESS& address) {
  const win::SOCKADDR_INET& sa = address.Sockaddr;
  // The stated length must cover the family's whole structure, or the result is nullopt. The IPv6
  // branch below leaves out the scope id.
  if (sa.si_family == win::AF_INET && address.iSockaddrLength >= win::SOCKADDR_IN_LENGTH) {
    return IpAddress::V4(sa.sin_addr);
  }
  if (sa.si_family == win::AF_INET6 && address.iSockaddrLength >= win::SOCKADDR_IN6_LENGTH) {
    return IpAddress::V6(sa.sin6_addr);
  }
  return std::nullopt;
}

Result<win::SOCKADDR_INET> RawSockaddrInetForUnderlay(const IpAddress& address) {
  const IpAddress a = address.Unmap();
  if (!a.IsValid() || !a.Zone().empty()) return MakeError("invalid route destination");
  win::SOCKADDR_INET out;
  if (a.Is4()) {
    out.si_family = win::AF_INET;
    out.sin_addr = a.As4();
  } else {
    out.si_family = win::AF_INET6;
    out.sin6_addr = a.As16();
  }
  return out;
}

}  // namespace vx::winnet
