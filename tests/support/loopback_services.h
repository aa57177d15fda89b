// Small services on this host's loopback for tests that need a peer to
// answer: a UDP responder and a TCP echo, each on a port of its own
// (127.0.0.1, chosen by the host). Each runs on a thread it owns and stops
// with its destructor. The host's socket headers stay out of this header:
// they clash with the Windows constants of the facade.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vx::testing {

// Answers each datagram with what `answer` returns for it (nothing for
// nullopt), to the address it came from.
class UdpResponder {
 public:
  using Answer = std::function<std::optional<std::string>(const std::string& datagram)>;
  explicit UdpResponder(Answer answer);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  std::uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  Answer answer_;
  std::atomic<int> received_{0};
  std::jthread thread_;
};

// Echoes every byte of every connection back until the peer closes its
// side, then closes its own. On another loopback address when given one
// ("127.0.0.2"): a second host for tests that must prove it saw nothing.
class TcpEcho {
 public:
  explicit TcpEcho(const std::string& address = "127.0.0.1");
  ~TcpEcho();
  TcpEcho(const TcpEcho&) = delete;
  TcpEcho& operator=(const TcpEcho&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::jthread thread_;
};

// A TCP port of 127.0.0.1 that was free a moment ago, below the host's
// ephemeral range, for a server the code under test binds itself.
std::uint16_t FreeLoopbackPort();

// Whether something accepts TCP connections on 127.0.0.1:`port` now.
bool LoopbackAccepts(std::uint16_t port);

}  // namespace vx::testing
