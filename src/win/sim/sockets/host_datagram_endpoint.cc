/*
 * Passes each endpoint call on to the host:: UDP functions and turns their errno results into WSA
 * errors, and SOCKADDR_INET names into host-order addresses and back. Open makes the UDP socket
 * together with a wake descriptor, and both stay with the object until its destructor. Receive
 * waits on the two at once, which is how Shutdown, called from another thread, can end it.
 */
#include "win/sim/sockets/host_datagram_endpoint.h"

#include <cerrno>

#include "win/sim/sockets/host_udp.h"
#include "win/sim/sockets/wsa_errno.h"
#include "win/winsock.h"

namespace vx::win::sim {
namespace {

host::Address4 HostAddress(const SOCKADDR_INET& a) {
  return {.ip = a.sin_addr, .port = PortFromNetwork(a.sin_port)};
}

}  // namespace

WinResult<std::shared_ptr<HostDatagramEndpoint>> HostDatagramEndpoint::Open(
    const std::string& netns) {
  int fd = -1;
  int wake = -1;
  if (int err = host::OpenUdp(netns, &fd, &wake)) return {nullptr, WsaFromErrno(err)};
  return {std::shared_ptr<HostDatagramEndpoint>(new HostDatagramEndpoint(fd, wake)), 0};
}

HostDatagramEndpoint::~HostDatagramEndpoint() {
  host::CloseFd(fd_);
  host::CloseFd(wake_fd_);
}

DWORD HostDatagramEndpoint::ApplyOption(int level, int optname,
                                        std::span<const std::uint8_t> value) {
  // The caller must pass at least four bytes. A flag is on when one of them is nonzero, so 01 00
  // 00 00 and 00 00 00 01 both mean true.
  const bool on = value[0] != 0 || value[1] != 0 || value[2] != 0 || value[3] != 0;
  int err = 0;
  if (level == SOL_SOCKET && optname == SO_BROADCAST) {
    err = host::SetBroadcast(fd_, on);
  } else if (level == SOL_SOCKET && optname == SO_REUSEADDR) {
    err = host::SetReuseAddress(fd_, on);
  } else if (level == IPPROTO_IP && optname == IP_PKTINFO) {
    err = host::SetPacketInfo(fd_, on);
  } else if (level == IPPROTO_IP && optname == IP_UNICAST_IF) {
    // The index goes on as its four bytes, still in network order.
    err = host::SetUnicastInterface(fd_, {value[0], value[1], value[2], value[3]});
  }
  // SO_EXCLUSIVEADDRUSE: the host's stack refuses a second bind of the port
  // as long as neither socket asks to share it, and this one never does.
  return WsaFromErrno(err);
}

DWORD HostDatagramEndpoint::Bind(const SOCKADDR_INET& name, SOCKADDR_INET* bound_to) {
  if (int err = host::Bind(fd_, HostAddress(name))) return WsaFromErrno(err);
  host::Address4 local;
  // The name is read back because binding to port 0 lets the host choose the port.
  if (int err = host::LocalName(fd_, &local)) return WsaFromErrno(err);
  *bound_to = Ipv4SocketAddress(local.ip, local.port);
  return 0;
}

DWORD HostDatagramEndpoint::Receive(std::span<char> buffer, DWORD timeout_ms, Incoming* out) {
  host::Received got;
  if (int err = host::Receive(fd_, wake_fd_, buffer, timeout_ms, &got)) {
    // An earlier datagram was answered by "port unreachable": Windows
    // reports it on the next receive as a reset.
    return err == ECONNREFUSED ? WSAECONNRESET : WsaFromErrno(err);
  }
  out->size = static_cast<DWORD>(got.size);
  out->truncated = got.truncated;
  out->control_truncated = got.control_truncated;
  out->source = Ipv4SocketAddress(got.source.ip, got.source.port);
  // Without packet info from the host, the optional is left as the caller passed it.
  if (got.has_packet_info) {
    out->packet_info =
        PacketInfo{.address = got.destination, .interface_index = got.interface_index};
  }
  return 0;
}

WinResult<DWORD> HostDatagramEndpoint::Send(const Machine&, std::span<const char> data,
                                            const SOCKADDR_INET& to,
                                            const std::optional<PacketInfo>& info) {
  std::size_t sent = 0;
  // A send without info passes index 0, for which host::Send attaches no control data and leaves
  // the route to the host.
  int err = host::Send(fd_, data, HostAddress(to), info ? info->interface_index : 0,
                       info ? info->address : std::array<std::uint8_t, 4>{}, &sent);
  if (err != 0) return {0, WsaFromErrno(err)};
  return {static_cast<DWORD>(sent), 0};
}

// Nothing here reads the wake descriptor back, so it stays signalled and later receives end as
// well.
void HostDatagramEndpoint::Shutdown() { host::Wake(wake_fd_); }

}  // namespace vx::win::sim
