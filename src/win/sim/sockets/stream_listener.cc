/*
 * Carries bind, listen and accept for TCP sockets on real host sockets bound to loopback. The
 * calls build on each other: binding gives the socket its host descriptor, listen needs a bound
 * socket, and accept needs one marked as listening. An accepted connection becomes a new socket
 * object with its own handle, already joined to its host peer.
 */
#include "win/sim/sockets/stream_listener.h"

#include <cerrno>
#include <memory>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/sockets/connect_plan.h"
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
  // Records the port HostBindLoopback reported, not the one asked for: with port 0 the host makes
  // the choice.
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
  if (int err = sim::HostListen(socket->fd(), backlog)) return sim::WsaFromErrno(err);
  socket->MarkListening();
  return 0;
}

WinResult<SOCKET> accept(SOCKET s, SOCKADDR_INET* addr) {
  // This shared pointer keeps the object alive if another thread closes the socket during the wait
  // below.
  auto socket = sim::FindHandleAs<sim::SimSocket>(reinterpret_cast<HANDLE>(s));
  {
    sim::Session call = sim::BeginCall("accept", "");
    if (call.error()) return {INVALID_SOCKET, call.error()};
  }
  if (!socket || socket->closed()) return {INVALID_SOCKET, WSAENOTSOCK};
  if (!socket->listening()) return {INVALID_SOCKET, WSAEINVAL};
  // Waits without the machine lock, as a receive does.
  sim::UniqueFd fd;
  std::array<std::uint8_t, 4> address{};
  std::uint16_t port = 0;
  const int err = sim::HostAccept(socket->fd(), &fd, &address, &port);
  // Tested before `err`, so a close during the wait reads as WSAEINTR whatever the host call
  // returned.
  if (socket->closed()) return {INVALID_SOCKET, WSAEINTR};
  if (err == EAGAIN) return {INVALID_SOCKET, WSAEWOULDBLOCK};
  if (err != 0) return {INVALID_SOCKET, sim::WsaFromErrno(err)};
  const SOCKADDR_INET peer = Ipv4SocketAddress(address, port);
  auto taken = std::make_shared<sim::SimSocket>(SOCK_STREAM, IPPROTO_TCP);
  // The new socket takes over the descriptor here; the listener keeps its own and can accept
  // again.
  if (DWORD done = taken->Connect(sim::SimSocket::Peer::kHost, std::move(fd),
                                  sim::DestinationText(IPPROTO_TCP, peer))) {
    return {INVALID_SOCKET, done};
  }
  if (addr != nullptr) *addr = peer;
  return {reinterpret_cast<SOCKET>(sim::AddHandle(std::move(taken))), 0};
}

}  // namespace vx::win
