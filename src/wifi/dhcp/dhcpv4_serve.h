// The DHCPv4 serve loop over a packet connection: a fixed pool of threads,
// one of them reading at a time, and a bounded queue for what arrives
// while every worker is busy. Datagrams that do not parse are
// skipped; a reply goes to the datagram's source, or to the limited
// broadcast address on the same port when the source has no address yet.
// Nothing is printed.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "base/error.h"
#include "wifi/dhcp/dhcpv4_message.h"
#include "wifi/dhcp/packet_conn.h"

namespace vx::wifi {

using Dhcpv4Handler =
    std::function<void(PacketConn& conn, const UdpAddr& peer, const Dhcpv4Message& request)>;

struct Dhcpv4ServeOptions {
  // Requests handled at once.
  int workers = 4;
  // Requests waiting for a worker; past it a request is dropped, so a
  // flood costs a bounded queue, not a thread per datagram.
  std::size_t queue = 256;
  std::size_t buffer = 4096;
};

// Where a reply to a datagram from `source` goes.
UdpAddr DhcpReplyAddress(const UdpAddr& source);

class Dhcpv4Server {
 public:
  Dhcpv4Server(std::shared_ptr<PacketConn> conn, Dhcpv4Handler handler,
               Dhcpv4ServeOptions options = {});

  // Reads until a read fails, then closes the connection and answers what
  // is queued; the read's error.
  Error Serve();
  // Ends Serve: closes the connection (its error as it is).
  Error Close();

  PacketConn& conn() const { return *conn_; }
  // Requests dropped because every worker was busy and the queue full.
  std::size_t dropped() const { return dropped_.load(); }

 private:
  const std::shared_ptr<PacketConn> conn_;
  const Dhcpv4Handler handler_;
  const Dhcpv4ServeOptions options_;
  std::atomic<std::size_t> dropped_{0};
};

}  // namespace vx::wifi
