// The socket calls. connect decides under the machine session where the
// socket goes and then connects without it; sends and receives touch only
// the socket.
#include "win/winsock.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "win/sim/core/session.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/sockets/connect_plan.h"
#include "win/sim/sockets/datagram_calls.h"
#include "win/sim/sockets/host_socket.h"
#include "win/sim/sockets/socket_object.h"
#include "win/sim/sockets/wsa_errno.h"

namespace vx::win {
namespace {

using sim::SimSocket;

// How long handing a flow to a TUN session may take before the connection
// counts as unanswered: the session's owner reads its flows at once.
constexpr int kFlowHandOverMs = 5000;

using sim::WsaFromErrno;

std::shared_ptr<SimSocket> Find(SOCKET s) {
  return sim::FindHandleAs<SimSocket>(reinterpret_cast<HANDLE>(s));
}

// What send and recv check before they move a byte.
DWORD CheckTransfer(SOCKET s, const char* buf, int len, int flags,
                    std::shared_ptr<SimSocket>* sock) {
  *sock = Find(s);
  if (!*sock) return WSAENOTSOCK;
  if (flags != 0 || len < 0) return WSAEINVAL;
  if (buf == nullptr && len > 0) return WSAEFAULT;
  return 0;
}

sim::HostTransport TransportOf(const SimSocket& sock) {
  return sock.datagram() ? sim::HostTransport::kDatagram : sim::HostTransport::kStream;
}

// What a TUN flow's stream holds on its way each way, as the adapter's
// ring would: with the host's default a relay wakes up for every 50 KB.
constexpr int kFlowBuffer = 1 << 20;

// A flow into a TUN session: one end of a local pair goes to the session's
// owner, the other becomes the socket.
DWORD ConnectThroughTun(SimSocket& sock, const sim::ConnectPlan& plan, const std::string& text) {
  sim::UniqueFd mine, theirs;
  if (int err = sim::HostSocketPair(TransportOf(sock), &mine, &theirs, kFlowBuffer)) {
    return WsaFromErrno(err);
  }
  int err = sim::HostSendFlow(plan.channel, plan.flow, theirs.get(), kFlowHandOverMs);
  if (err == ECONNREFUSED || err == ETIMEDOUT) {
    // The owner died or stopped reading since the route was chosen: nobody
    // answers the flow.
    return sock.datagram() ? sock.Connect(SimSocket::Peer::kVoid, {}, text) : WSAEHOSTUNREACH;
  }
  if (err != 0) return WsaFromErrno(err);
  return sock.Connect(SimSocket::Peer::kHost, std::move(mine), text);
}

}  // namespace

WinResult<SOCKET> WSASocketW(int af, int type, int protocol, const void* protocol_info,
                             unsigned group, DWORD flags) {
  sim::Session call = sim::BeginCall("WSASocketW", type == SOCK_DGRAM ? "udp" : "tcp");
  if (call.error()) return {INVALID_SOCKET, call.error()};
  if (af != AF_INET) return {INVALID_SOCKET, WSAEAFNOSUPPORT};
  if (protocol_info != nullptr || group != 0 || (flags & ~WSA_FLAG_OVERLAPPED) != 0) {
    return {INVALID_SOCKET, WSAEINVAL};
  }
  int want = type == SOCK_STREAM ? IPPROTO_TCP : type == SOCK_DGRAM ? IPPROTO_UDP : 0;
  if (want == 0) return {INVALID_SOCKET, WSAESOCKTNOSUPPORT};
  if (protocol != 0 && protocol != want) return {INVALID_SOCKET, WSAEPROTONOSUPPORT};
  HANDLE h = sim::AddHandle(std::make_shared<SimSocket>(type, want));
  return {reinterpret_cast<SOCKET>(h), 0};
}

DWORD connect(SOCKET s, const SOCKADDR_INET& name) {
  auto sock = Find(s);
  if (!sock) return WSAENOTSOCK;
  const std::string text = sim::DestinationText(sock->protocol(), name);
  sim::ConnectPlan plan;
  {
    sim::Session call = sim::BeginCall("connect", text.substr(4));
    if (call.error()) return call.error();
    if (name.si_family != AF_INET) return WSAEAFNOSUPPORT;
    if (name.sin_addr == std::array<std::uint8_t, 4>{} || name.sin_port == 0) {
      return WSAEADDRNOTAVAIL;
    }
    if (sock->peer() != SimSocket::Peer::kNone) return WSAEISCONN;
    plan = sim::PlanConnect(call.machine(), name, sock->protocol());
    if (plan.error != 0) return plan.error;
  }
  switch (plan.kind) {
    case sim::ConnectPlan::Kind::kHost: {
      sim::UniqueFd fd;
      if (int err = sim::HostConnectLoopback(TransportOf(*sock), plan.address, plan.port, &fd)) {
        return WsaFromErrno(err);
      }
      return sock->Connect(SimSocket::Peer::kHost, std::move(fd), text);
    }
    case sim::ConnectPlan::Kind::kTun:
      return ConnectThroughTun(*sock, plan, text);
    case sim::ConnectPlan::Kind::kNoRoute:
      return WSAENETUNREACH;
    case sim::ConnectPlan::Kind::kUnanswered:
      return sock->datagram() ? sock->Connect(SimSocket::Peer::kVoid, {}, text) : WSAEHOSTUNREACH;
  }
  return WSAEINVAL;
}

WinResult<int> send(SOCKET s, const char* buf, int len, int flags) {
  std::shared_ptr<SimSocket> sock;
  if (DWORD err = CheckTransfer(s, buf, len, flags, &sock)) return {0, err};
  switch (sock->peer()) {
    case SimSocket::Peer::kNone:
      return {0, WSAENOTCONN};
    case SimSocket::Peer::kVoid:
      return {len, 0};
    case SimSocket::Peer::kHost:
      break;
  }
  std::size_t done = 0;
  int err = sim::HostSend(sock->fd(), buf, static_cast<std::size_t>(len), &done);
  if (sock->closed()) return {0, WSAEINTR};
  if (err == EAGAIN && sock->nonblocking()) return {0, WSAEWOULDBLOCK};
  if (err != 0) return {0, WsaFromErrno(err)};
  return {static_cast<int>(done), 0};
}

WinResult<int> recv(SOCKET s, char* buf, int len, int flags) {
  std::shared_ptr<SimSocket> sock;
  if (DWORD err = CheckTransfer(s, buf, len, flags, &sock)) return {0, err};
  switch (sock->peer()) {
    case SimSocket::Peer::kNone:
      return {0, WSAENOTCONN};
    case SimSocket::Peer::kVoid: {
      if (sock->nonblocking()) return {0, WSAEWOULDBLOCK};
      // Nothing ever arrives: the time-out, or the close, ends the wait.
      DWORD limit = sock->receive_timeout();
      int err =
          sim::HostWait(-1, sock->wake_fd(), false, limit == 0 ? -1 : static_cast<int>(limit));
      return {0, err == ETIMEDOUT ? WSAETIMEDOUT : WSAEINTR};
    }
    case SimSocket::Peer::kHost:
      break;
  }
  std::size_t done = 0;
  bool truncated = false;
  int err = sim::HostRecv(sock->fd(), buf, static_cast<std::size_t>(len), sock->datagram(), &done,
                          &truncated);
  if (sock->closed()) return {0, WSAEINTR};
  if (err == EAGAIN && sock->nonblocking()) return {0, WSAEWOULDBLOCK};
  // A datagram answered by "port unreachable" fails the next receive.
  if (err == ECONNREFUSED && sock->datagram()) return {0, WSAECONNRESET};
  if (err != 0) return {0, WsaFromErrno(err)};
  return {static_cast<int>(done), truncated ? WSAEMSGSIZE : 0};
}

DWORD setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen) {
  sim::Session call = sim::BeginCall("setsockopt", std::to_string(optname));
  if (call.error()) return call.error();
  auto sock = Find(s);
  if (!sock) return WSAENOTSOCK;
  if (sim::IsDatagramOption(level, optname)) {
    if (optval == nullptr || optlen < 0) return WSAEFAULT;
    return sim::SetDatagramOption(
        call, *sock, level, optname,
        {static_cast<const std::uint8_t*>(optval), static_cast<std::size_t>(optlen)});
  }
  if (level == SOL_SOCKET && optname == SO_SNDBUF) {
    if (optval == nullptr || optlen != static_cast<int>(sizeof(int))) return WSAEFAULT;
    int bytes;
    std::memcpy(&bytes, optval, sizeof bytes);
    if (bytes < 0) return WSAEINVAL;
    sock->SetSendBuffer(bytes);
    return 0;
  }
  if (level != SOL_SOCKET || (optname != SO_RCVTIMEO && optname != SO_SNDTIMEO)) {
    return WSAENOPROTOOPT;
  }
  if (optval == nullptr || optlen != static_cast<int>(sizeof(DWORD))) return WSAEFAULT;
  DWORD ms;
  std::memcpy(&ms, optval, sizeof ms);
  if (optname == SO_RCVTIMEO) {
    sock->SetReceiveTimeout(ms);
  } else {
    sock->SetSendTimeout(ms);
  }
  return 0;
}

DWORD ioctlsocket(SOCKET s, long cmd, ULONG* argp) {
  sim::Session call = sim::BeginCall("ioctlsocket", std::to_string(cmd));
  if (call.error()) return call.error();
  auto sock = Find(s);
  if (!sock || sock->closed()) return WSAENOTSOCK;
  if (cmd != FIONBIO) return WSAEINVAL;
  if (argp == nullptr) return WSAEFAULT;
  sock->SetNonBlocking(*argp != 0);
  return 0;
}

WinResult<int> WSAPoll(std::span<WSAPOLLFD> fds, int timeout) {
  // The objects stay held while the host waits: a close meanwhile wakes
  // the wait (its descriptor is shut down) and reads as POLLNVAL.
  std::vector<std::shared_ptr<SimSocket>> socks(fds.size());
  std::vector<sim::HostPollEntry> entries;
  std::vector<std::size_t> polled;  // the index in `fds` of each entry
  int ready = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    WSAPOLLFD& f = fds[i];
    f.revents = 0;
    if ((f.events & ~(POLLRDNORM | POLLWRNORM)) != 0) return {0, WSAEINVAL};
    socks[i] = Find(f.fd);
    SimSocket* sock = socks[i].get();
    if (sock == nullptr || sock->closed()) {
      f.revents = POLLNVAL;
    } else if (sock->endpoint()) {
      return {0, WSAEOPNOTSUPP};
    } else if (sock->peer() == SimSocket::Peer::kVoid) {
      f.revents = static_cast<short>(f.events & POLLWRNORM);  // nothing ever arrives
    } else if (sock->fd() < 0) {
      f.revents = POLLHUP;  // neither connected nor bound: nothing will come
    } else {
      entries.push_back({.fd = sock->fd(),
                         .want_read = (f.events & POLLRDNORM) != 0,
                         .want_write = (f.events & POLLWRNORM) != 0});
      polled.push_back(i);
    }
    if (f.revents != 0) ++ready;
  }
  if (!entries.empty()) {
    if (int err = sim::HostPoll(entries, ready > 0 ? 0 : timeout)) return {0, WsaFromErrno(err)};
  } else if (ready == 0 && timeout != 0) {
    // Nothing to wait on: the time passes all the same.
    sim::HostPoll(entries, timeout);
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    WSAPOLLFD& f = fds[polled[k]];
    const sim::HostPollEntry& e = entries[k];
    if (socks[polled[k]]->closed()) {
      f.revents = POLLNVAL;
    } else {
      f.revents = static_cast<short>((e.readable ? f.events & POLLRDNORM : 0) |
                                     (e.writable ? f.events & POLLWRNORM : 0) |
                                     (e.failed ? POLLERR : 0) | (e.hung_up ? POLLHUP : 0));
    }
    if (f.revents != 0) ++ready;
  }
  return {ready, 0};
}

DWORD shutdown(SOCKET s, int how) {
  auto sock = Find(s);
  if (!sock) return WSAENOTSOCK;
  if (how < SD_RECEIVE || how > SD_BOTH) return WSAEINVAL;
  switch (sock->peer()) {
    case SimSocket::Peer::kNone:
      return WSAENOTCONN;
    case SimSocket::Peer::kVoid:
      return 0;
    case SimSocket::Peer::kHost:
      break;
  }
  return WsaFromErrno(sim::HostShutdown(sock->fd(), how));
}

DWORD closesocket(SOCKET s) {
  HANDLE h = reinterpret_cast<HANDLE>(s);
  auto sock = sim::FindHandleAs<SimSocket>(h);
  if (!sock || !sim::RemoveHandle(h)) return WSAENOTSOCK;
  std::shared_ptr<sim::DatagramEndpoint> endpoint = sock->endpoint();
  sock->Close();
  if (endpoint && endpoint->Bound()) {
    // A bound socket's row goes with it.
    sim::Session call = sim::OpenSession();
    if (call.error()) return call.error();
    return sim::ForgetDatagramRow(call.machine(), *endpoint);
  }
  return 0;
}

}  // namespace vx::win
