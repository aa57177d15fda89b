// A SOCKS5 server that grants UDP ASSOCIATE (no Debian SOCKS5 package the
// tests start does): one association per control connection, a relay
// socket of its own on 127.0.0.1, each datagram's header read, the payload
// sent on to the named destination and its reply sent back behind a header
// naming that destination. Streams are refused. (The host's socket headers
// stay out of this header.)
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace vx::proxyengine::testing {

class SocksUdpPeer {
 public:
  SocksUdpPeer();
  ~SocksUdpPeer();
  SocksUdpPeer(const SocksUdpPeer&) = delete;
  SocksUdpPeer& operator=(const SocksUdpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Datagrams relayed to a destination so far.
  int relayed() const { return relayed_.load(); }

 private:
  void Serve(int control);

  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> relayed_{0};
  std::jthread thread_;
};

}  // namespace vx::proxyengine::testing
