/*
 * Runs the UDP responder and the TCP echo on their own threads, which block in poll on a socket
 * and an eventfd together. A destructor writes the eventfd, joins the thread and only then closes
 * the descriptors. The port helpers stand apart: one finds a bindable port, the other probes a
 * port by connecting to it.
 */
#include "support/loopback_services.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace vx::testing {
namespace {

// The zeroed port in `sa` lets the host choose one, and getsockname writes the choice back into
// `sa`. On failure the result is -1 and `*port` keeps its old value.
int BindLoopback(int type, std::uint16_t* port, const char* address = "127.0.0.1") {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

// Waits for `fd` or the wake event; false once woken.
bool WaitReadable(int fd, int wake) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake event is checked before the socket, so stopping wins over data still waiting.
    if (n < 0 || p[1].revents != 0) return false;
    // Hang-ups and errors count as readable too; the caller's next socket call then reports them.
    if (p[0].revents != 0) return true;
  }
}

// Nothing reads the counter back, so the eventfd stays readable and a single write stops the
// accepting thread and the connection threads alike.
void Wake(int wake) {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
}

}  // namespace

UdpResponder::UdpResponder(Answer answer) : answer_(std::move(answer)) {
  fd_ = BindLoopback(SOCK_DGRAM, &port_);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::jthread([this] {
    std::vector<char> buf(65536);
    while (WaitReadable(fd_, wake_)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // Linux may report a datagram as ready and then drop it, for example on a bad checksum. A
      // blocking read would then hang where the wake event cannot reach it.
      ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      received_.fetch_add(1);
      if (auto reply = answer_(std::string(buf.data(), static_cast<std::size_t>(n)))) {
        ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  });
}

UdpResponder::~UdpResponder() {
  Wake(wake_);
  // Assigning an empty jthread joins the old one. The closes must come after it, or the thread
  // could poll a descriptor number already reused.
  thread_ = {};
  ::close(fd_);
  ::close(wake_);
}

TcpEcho::TcpEcho(const std::string& address) {
  fd_ = BindLoopback(SOCK_STREAM, &port_, address.c_str());
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::jthread([this] {
    // Leaving the lambda destroys this vector, which joins the connection threads; they watch the
    // same wake event, so they end too.
    std::vector<std::jthread> connections;
    while (WaitReadable(fd_, wake_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      accepted_.fetch_add(1);
      connections.emplace_back([this, c] {
        std::vector<char> buf(256 * 1024);
        while (WaitReadable(c, wake_)) {
          ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
          if (n <= 0) break;
          // A send may take only part of the buffer, so the rest is sent from `off`.
          for (ssize_t off = 0; off < n;) {
            ssize_t w =
                ::send(c, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += w;
          }
        }
        ::close(c);
      });
    }
  });
}

TcpEcho::~TcpEcho() {
  Wake(wake_);
  thread_ = {};
  ::close(fd_);
  ::close(wake_);
}

std::uint16_t FreeLoopbackPort() {
  // Below the host's ephemeral range: a port the host picked could be
  // handed out again as the local end of any test's next connection before
  // the code under test binds it. Up here only another explicit choice
  // collides, and that is checked by binding.
  int ephemeral_low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &ephemeral_low) != 1) ephemeral_low = 32768;
    std::fclose(f);
  }
  constexpr int kLowest = 10000;
  // With a range starting at 32768, picks fall in 10000 to 32767. If it starts at 11000 or lower,
  // the host chooses the port instead.
  if (ephemeral_low > kLowest + 1000) {
    thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> in_range(kLowest, ephemeral_low - 1);
    for (int tries = 0; tries < 64; ++tries) {
      const auto wanted = static_cast<std::uint16_t>(in_range(pick));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(wanted);
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      ::close(fd);
      // The probe socket is closed already, so the port is free for the caller but not reserved.
      if (bound) return wanted;
    }
  }
  // Stays 0 when the bind fails too, so 0 means that no port was found.
  std::uint16_t port = 0;
  int fd = BindLoopback(SOCK_STREAM, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A successful probe is a real connection, closed at once: a listener such as TcpEcho counts it as
// accepted.
bool LoopbackAccepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

}  // namespace vx::testing
