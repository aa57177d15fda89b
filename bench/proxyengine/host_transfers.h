// The host side of the relay benchmarks: a source that sends each client
// the number of bytes it asks for, and clients that fetch them straight
// from it, through a SOCKS5 server or through an HTTP proxy's CONNECT.
// (The host's socket headers stay out of this header.)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vx::proxyengine::bench {

// Each connection sends an 8-byte big-endian count; the source answers
// with that many bytes and closes.
class ByteSource {
 public:
  ByteSource();
  ~ByteSource();
  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

enum class HostRoute { kDirect, kSocks5, kHttpConnect };

// Fetches `bytes` from the source on 127.0.0.1:`source_port`, through the
// peer on 127.0.0.1:`peer_port` unless direct; the bytes received.
std::uint64_t FetchOnHost(HostRoute route, std::uint16_t peer_port, std::uint16_t source_port,
                          std::uint64_t bytes);

// The count as the source reads it.
std::string CountPrefix(std::uint64_t bytes);

}  // namespace vx::proxyengine::bench
