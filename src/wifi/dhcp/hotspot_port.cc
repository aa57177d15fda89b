/*
 * Prepares the DHCP server's UDP socket and reads and writes datagrams through it for one
 * interface. Reserving sets the options and binds; activating later steers unicast sends and wraps
 * the same socket with the interface index. On a read, ReadOne marks a datagram to be skipped with
 * the packet-metadata error, which ReadFrom answers by reading again, while other errors go to the
 * caller. On a write, the index travels with the datagram as control data.
 */
#include "wifi/dhcp/hotspot_port.h"

#include <algorithm>

#include "base/strcat.h"
#include "wifi/dhcp/packet_info.h"
#include "wifi/dhcp/udp_owners.h"
#include "win/errors.h"

namespace vx::wifi {
namespace {

UdpAddr FromSockaddr(const win::SOCKADDR_INET& a) {
  return {.ip = IpAddress::V4(a.sin_addr), .port = win::PortFromNetwork(a.sin_port)};
}

// Dropped, not fatal: a datagram longer than any DHCP message, and the
// unreachable report Windows hands the next receive after a unicast reply
// to a client that has left. Either would otherwise end the serve loop.
bool DropsOneDatagram(const Error& err) {
  return IsWin32(err, win::WSAEMSGSIZE) || IsWin32(err, win::WSAECONNRESET) ||
         IsWin32(err, win::WSAENETRESET);
}

}  // namespace

std::string UdpAddr::ToString() const {
  if (ip.Is6()) return StrCat("[", ip.ToString(), "]:", port);
  return StrCat(ip.ToString(), ":", port);
}

Result<std::shared_ptr<UdpSocket>> ReserveDhcpPort() {
  auto opened = UdpSocket::Open();
  if (!opened.ok()) return opened.error();
  std::shared_ptr<UdpSocket> socket = std::move(*opened);
  // Exclusive first: from the bind on, no other process can bind UDP/67
  // beside this socket, on any address.
  struct Option {
    int level;
    int name;
    const char* text;
  };
  for (const Option& o : {Option{win::SOL_SOCKET, win::SO_EXCLUSIVEADDRUSE, "SO_EXCLUSIVEADDRUSE"},
                          Option{win::SOL_SOCKET, win::SO_BROADCAST, "SO_BROADCAST"},
                          Option{win::IPPROTO_IP, win::IP_PKTINFO, "IP_PKTINFO"}}) {
    if (Error err = socket->SetIntOption(o.level, o.name, 1)) return Wrap(err, o.text);
  }
  // Windows takes exclusive use into account only when it is set before the bind, so the options
  // loop has to stay above this line.
  if (Error err = socket->Bind(win::Ipv4SocketAddress({}, kDhcpServerPort))) return err;
  return socket;
}

Result<std::unique_ptr<HotspotPacketConn>> NewHotspotPacketConn(std::shared_ptr<UdpSocket> socket,
                                                                std::uint32_t if_index) {
  if (if_index == 0) return MakeError("热点 ifindex 无效");
  return std::make_unique<HotspotPacketConn>(std::move(socket), if_index);
}

Result<std::unique_ptr<HotspotPacketConn>> ActivateDhcpPort(std::shared_ptr<UdpSocket> socket,
                                                            std::uint32_t if_index) {
  // The index in network byte order.
  const std::uint8_t value[4] = {
      static_cast<std::uint8_t>(if_index >> 24), static_cast<std::uint8_t>(if_index >> 16 & 0xFF),
      static_cast<std::uint8_t>(if_index >> 8 & 0xFF), static_cast<std::uint8_t>(if_index & 0xFF)};
  // This option takes the index in network byte order, so 12 is passed as 00 00 00 0C, whereas the
  // packet information of each send carries the same index little-endian.
  if (Error err = socket->SetOption(win::IPPROTO_IP, win::IP_UNICAST_IF, value)) {
    return Wrap(err, StrCat("IP_UNICAST_IF(ifindex=", if_index, ")"));
  }
  return NewHotspotPacketConn(std::move(socket), if_index);
}

Result<Datagram> HotspotPacketConn::ReadFrom(std::span<std::uint8_t> buffer) {
  // With no room at all, a datagram carrying data would count as too long and be dropped, and the
  // loop below would discard request after request.
  if (buffer.empty()) return MakeError("DHCP ReadFrom 缓冲区为空");
  for (;;) {
    auto got = ReadOne(buffer);
    // Only errors tagged as packet metadata are retried. A receive that timed out or failed
    // otherwise comes back untagged and ends the loop.
    if (got.ok() || !IsPacketMetadataError(got.error())) return got;
  }
}

Result<Datagram> HotspotPacketConn::ReadOne(std::span<std::uint8_t> buffer) {
  win::SOCKADDR_INET from;
  std::array<char, kReceiveControlBytes> control{};
  win::WSAMSG msg{.name = &from,
                  .buffer = {reinterpret_cast<char*>(buffer.data()), buffer.size()},
                  .control = control};
  UdpSocket::Received got = socket_->RecvMsg(&msg);
  if (got.error) {
    if (DropsOneDatagram(got.error)) return PacketMetadataError(got.error);
    return got.error;
  }
  // Cut-off control data may have lost the packet information, so the arrival interface is unknown
  // and the datagram is dropped.
  if (msg.dwFlags & win::MSG_CTRUNC) {
    return PacketMetadataError(MakeError("DHCP IP_PKTINFO 控制消息被截断"));
  }
  auto index = ParseIpv4PacketInfo(
      {reinterpret_cast<const std::uint8_t*>(msg.control.data()), msg.control.size()});
  if (!index.ok()) return PacketMetadataError(index.error());
  // The socket is bound on every local address, so datagrams from other adapters reach it too.
  // This comparison is what keeps clients of another network from being answered.
  if (*index != if_index_) {
    return PacketMetadataError(MakeError(StrCat("DHCP 包来自非热点接口 ifindex=", *index)));
  }
  return Datagram{.size = got.size, .source = FromSockaddr(from)};
}

Result<std::size_t> HotspotPacketConn::WriteTo(std::span<const std::uint8_t> data,
                                               const UdpAddr& to) {
  if (data.empty()) return std::size_t{0};
  const IpAddress ip = to.ip.Unmap();
  if (!ip.Is4() || to.port < 0 || to.port > 65535) {
    return MakeError(StrCat("DHCP 目标地址无效: ", to.ToString()));
  }
  win::SOCKADDR_INET dest = win::Ipv4SocketAddress(ip.As4(), static_cast<std::uint16_t>(to.port));
  // The index goes with each datagram because IP_UNICAST_IF does not steer broadcasts. The array
  // must stay alive until SendMsg returns, since the message only points to it.
  auto info = MarshalIpv4PacketInfo(if_index_);
  win::WSAMSG msg{
      .name = &dest,
      .buffer = {const_cast<char*>(reinterpret_cast<const char*>(data.data())), data.size()},
      .control = {reinterpret_cast<char*>(info.data()), info.size()}};
  auto sent = socket_->SendMsg(msg);
  if (!sent.ok()) return sent.error();
  return static_cast<std::size_t>(*sent);
}

Error HotspotPacketConn::Close() { return socket_->Close(); }

UdpAddr HotspotPacketConn::LocalAddr() const {
  auto name = socket_->LocalName();
  return name.ok() ? FromSockaddr(*name) : UdpAddr{};
}

Error HotspotPacketConn::SetReadDeadline(std::optional<SteadyTime> deadline) {
  // Zero means no timeout to SO_RCVTIMEO, so a missing deadline lets reads wait without limit.
  std::uint32_t ms = 0;
  if (deadline) {
    // Rounding up and the lower bound of 1 keep a deadline that is near or past from becoming 0,
    // which would wait forever: 0.2 ms left gives 1, and so does -5 ms. The upper bound, about
    // 24.8 days, keeps the value within a signed 32-bit integer.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left.count(), 1, 0x7FFFFFFF));
  }
  return socket_->SetIntOption(win::SOL_SOCKET, win::SO_RCVTIMEO, ms);
}

}  // namespace vx::wifi
