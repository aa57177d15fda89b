#include "win/winsock.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/bypass/bypass_setup.h"
#include "winnet/ipv4/ipv4_sockaddr.h"

namespace vx::winnet {

bool ProbeGatewayBindableNative() {
  auto socket = win::WSASocketW(win::AF_INET, win::SOCK_DGRAM, win::IPPROTO_UDP, nullptr, 0, 0);
  if (!socket.ok()) return false;
  win::UniqueSocket owned(socket.value);
  auto name = RawIPv4Sockaddr(kBypassGatewayAddress);
  // Port 0: any free one; the socket is closed at once.
  return name && win::bind(owned.get(), *name) == 0;
}

}  // namespace vx::winnet
