// A datagram connection as the DHCP serve loop reads and answers it: one
// reader, any number of concurrent writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace vx::wifi {

struct UdpAddr {
  IpAddress ip;
  int port = 0;
  // "192.168.137.1:67", "[::1]:67".
  std::string ToString() const;
  friend bool operator==(const UdpAddr&, const UdpAddr&) = default;
};

struct Datagram {
  std::size_t size = 0;
  UdpAddr source;
};

class PacketConn {
 public:
  virtual ~PacketConn() = default;
  // Waits for the next datagram for this connection; an error ends reading.
  virtual Result<Datagram> ReadFrom(std::span<std::uint8_t> buffer) = 0;
  // The bytes sent.
  virtual Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const UdpAddr& to) = 0;
  // Ends a read that waits now, and every later call.
  virtual Error Close() = 0;
  virtual UdpAddr LocalAddr() const = 0;
  // Reads fail once `deadline` passes; nothing clears it.
  virtual Error SetReadDeadline(std::optional<SteadyTime> deadline) = 0;
};

}  // namespace vx::wifi
