// IP address types shared by the IP Helper and socket families.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "win/types.h"

namespace vx::win {

using ADDRESS_FAMILY = std::uint16_t;
inline constexpr ADDRESS_FAMILY AF_UNSPEC = 0;
inline constexpr ADDRESS_FAMILY AF_INET = 2;
inline constexpr ADDRESS_FAMILY AF_INET6 = 23;

using NET_IFINDEX = ULONG;
using BOOLEAN = std::uint8_t;  // any byte value, as Windows may hand over

// Windows overlays SOCKADDR_IN and SOCKADDR_IN6 in one union; here the two
// address forms sit side by side and si_family says which one counts.
// Ports are in network byte order.
struct SOCKADDR_INET {
  ADDRESS_FAMILY si_family = AF_UNSPEC;
  std::uint16_t sin_port = 0;
  std::array<std::uint8_t, 4> sin_addr{};    // AF_INET
  std::uint32_t sin6_flowinfo = 0;           // AF_INET6
  std::array<std::uint8_t, 16> sin6_addr{};  // AF_INET6
  std::uint32_t sin6_scope_id = 0;           // AF_INET6
  friend bool operator==(const SOCKADDR_INET&, const SOCKADDR_INET&) = default;
};

// A port as SOCKADDR_INET keeps it (network byte order) and back.
constexpr std::uint16_t PortToNetwork(std::uint16_t port) {
  const std::array<std::uint8_t, 2> b = {static_cast<std::uint8_t>(port >> 8),
                                         static_cast<std::uint8_t>(port)};
  return std::bit_cast<std::uint16_t>(b);
}
constexpr std::uint16_t PortFromNetwork(std::uint16_t stored) {
  const auto b = std::bit_cast<std::array<std::uint8_t, 2>>(stored);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// An IPv4 socket address; `port` in host order.
constexpr SOCKADDR_INET Ipv4SocketAddress(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  SOCKADDR_INET out;
  out.si_family = AF_INET;
  out.sin_port = PortToNetwork(port);
  out.sin_addr = address;
  return out;
}

// The byte lengths Windows gives the two forms in a SOCKET_ADDRESS.
inline constexpr int SOCKADDR_IN_LENGTH = 16;
inline constexpr int SOCKADDR_IN6_LENGTH = 28;

// A socket address as adapter lists carry it: the address and the length
// Windows reports for it (checked by callers before they trust a form).
struct SOCKET_ADDRESS {
  SOCKADDR_INET Sockaddr;
  int iSockaddrLength = 0;
};

struct IP_ADDRESS_PREFIX {
  SOCKADDR_INET Prefix;
  std::uint8_t PrefixLength = 0;
  friend bool operator==(const IP_ADDRESS_PREFIX&, const IP_ADDRESS_PREFIX&) = default;
};

// An interface's locally unique identifier: bits 24-47 the index among
// interfaces of its type, bits 48-63 the interface type.
struct NET_LUID {
  ULONG64 Value = 0;
  ULONG NetLuidIndex() const { return static_cast<ULONG>((Value >> 24) & 0xFFFFFF); }
  ULONG IfType() const { return static_cast<ULONG>(Value >> 48); }
  friend bool operator==(const NET_LUID&, const NET_LUID&) = default;
};

}  // namespace vx::win
