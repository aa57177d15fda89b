#include "win/sim/sockets/stream_listener.h"

#include <memory>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/sockets/host_socket.h"
#include "win/sim/sockets/wsa_errno.h"
#include "win/winsock.h"

namespace vx::win {

namespace sim {

DWORD BindStream(SimSocket& socket, const SOCKADDR_INET& name) {
  if (name.sin_addr[0] != 127) return WSAEADDRNOTAVAIL;
  if (socket.stream_bound() || socket.peer() != SimSocket::Peer::kNone) return WSAEINVAL;
  UniqueFd fd;
  std::uint16_t port = 0;
  if (int err = HostBindLoopback(name.sin_addr, PortFromNetwork(name.sin_port), &fd, &port)) {
    return WsaFromErrno(err);
  }
  return socket.BindStream(std::move(fd), Ipv4SocketAddress(name.sin_addr, port));
}

}  // namespace sim

DWORD listen(SOCKET s, int backlog) {
  sim::Session call = sim::BeginCall("listen", "");
  if (call.error()) return call.error();
  auto socket = sim::FindHandleAs<sim::SimSocket>(reinterpret_cast<HANDLE>(s));
  if (!socket || socket->closed()) return WSAENOTSOCK;
  if (socket->datagram()) return WSAEOPNOTSUPP;
  if (!socket->stream_bound()) return WSAEINVAL;
  return sim::WsaFromErrno(sim::HostListen(socket->fd(), backlog));
}

}  // namespace vx::win
