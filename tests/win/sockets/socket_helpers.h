// Sockets of the facade for tests: an owning wrapper and whole-buffer
// sends and receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "win/winsock.h"

namespace vx::win::testing {

class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SOCKET get() const { return s_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

inline Socket NewSocket(int type) {
  auto s = WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
  EXPECT_EQ(s.error, 0u);
  return Socket(s.value);
}

inline SOCKADDR_INET Endpoint(std::array<std::uint8_t, 4> address, std::uint16_t port) {
  return Ipv4SocketAddress(address, port);
}

inline DWORD SetReceiveTimeout(const Socket& s, DWORD ms) {
  return setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms);
}

// Sends all of `data`; the first error, or 0.
inline DWORD SendAll(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    auto n = send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n.error != 0) return n.error;
    data.remove_prefix(static_cast<std::size_t>(n.value));
  }
  return 0;
}

// Receives until the peer closes (or `limit` bytes came); the bytes, and
// the error that ended it (0 for the close).
inline std::pair<std::string, DWORD> ReceiveAll(SOCKET s, std::size_t limit = SIZE_MAX) {
  std::string out;
  char buf[64 * 1024];
  while (out.size() < limit) {
    auto n = recv(s, buf, static_cast<int>(std::min(sizeof buf, limit - out.size())), 0);
    if (n.error != 0) return {out, n.error};
    if (n.value == 0) break;
    out.append(buf, static_cast<std::size_t>(n.value));
  }
  return {out, 0};
}

// One datagram, or the error.
inline std::pair<std::string, DWORD> ReceiveDatagram(SOCKET s) {
  char buf[2048];
  auto n = recv(s, buf, sizeof buf, 0);
  return {std::string(buf, n.error == 0 ? static_cast<std::size_t>(n.value) : 0), n.error};
}

// Deterministic bytes that differ at every offset of a few MiB.
inline std::string Pattern(std::size_t n, std::uint32_t seed = 1) {
  std::string out(n, '\0');
  std::uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace vx::win::testing
