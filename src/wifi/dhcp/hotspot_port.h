// The DHCP server's socket: UDP/67 on every IPv4 address of the PC, held
// exclusively from the preflight on, later tied to the hotspot interface:
// it hears only datagrams that arrived there and answers only through it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/result.h"
#include "wifi/dhcp/packet_conn.h"
#include "wifi/dhcp/udp_socket.h"

namespace vx::wifi {

// Control data offered with each datagram received.
inline constexpr std::size_t kReceiveControlBytes = 128;

// An IPv4 UDP socket with exclusive use, broadcasts and packet information
// set before it binds 0.0.0.0:67. The first option that fails ends it, and
// nothing stays bound.
Result<std::shared_ptr<UdpSocket>> ReserveDhcpPort();

class HotspotPacketConn final : public PacketConn {
 public:
  HotspotPacketConn(std::shared_ptr<UdpSocket> socket, std::uint32_t if_index)
      : socket_(std::move(socket)), if_index_(if_index) {}

  // Only datagrams that arrived on the hotspot interface. A datagram with
  // missing or malformed packet information, one too long for the buffer,
  // and the ICMP-borne resets of an earlier reply are each dropped, and
  // reading goes on; any other failure is returned.
  Result<Datagram> ReadFrom(std::span<std::uint8_t> buffer) override;
  // Always through the hotspot interface, with the stack's source.
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const UdpAddr& to) override;
  Error Close() override;
  UdpAddr LocalAddr() const override;
  Error SetReadDeadline(std::optional<SteadyTime> deadline) override;

  std::uint32_t if_index() const { return if_index_; }

 private:
  // One datagram, or the packet-metadata error that drops it.
  Result<Datagram> ReadOne(std::span<std::uint8_t> buffer);

  const std::shared_ptr<UdpSocket> socket_;
  const std::uint32_t if_index_;
};

// Wraps the socket; an index of 0 fails.
Result<std::unique_ptr<HotspotPacketConn>> NewHotspotPacketConn(std::shared_ptr<UdpSocket> socket,
                                                                std::uint32_t if_index);

// Points unicast sends of the reserved socket at the interface, then wraps
// it.
Result<std::unique_ptr<HotspotPacketConn>> ActivateDhcpPort(std::shared_ptr<UdpSocket> socket,
                                                            std::uint32_t if_index);

}  // namespace vx::wifi
