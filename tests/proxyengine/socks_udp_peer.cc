/*
 * Relays SOCKS5 UDP associations over loopback, with one accepting thread and a further thread per
 * control connection. The constructor binds, listens and records the port before starting the
 * accepting thread; Serve then does the handshake and moves one datagram at a time between two
 * sockets of its own. The threads share the eventfd wake_, which is written once and not read
 * back, so it stays readable and ends every WaitEither loop.
 */
#include "proxyengine/socks_udp_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vx::proxyengine::testing {
namespace {

bool ReadExact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool SendAll(int fd, const char* p, std::size_t n) {
  return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

int BoundUdp(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// Readable: 0 `a`, 1 `b`, -1 woken or failed.
int WaitEither(int a, int b, int wake) {
  // The wake descriptor is checked first, so a stop wins over waiting traffic, and `a` before `b`,
  // so queued datagrams are relayed before the end of the control connection is noticed.
  for (;;) {
    pollfd p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[2].revents != 0) return -1;
    if (p[0].revents != 0) return 0;
    if (p[1].revents != 0) return 1;
  }
}

}  // namespace

SocksUdpPeer::SocksUdpPeer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd_, 16);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::jthread([this] {
    std::vector<std::jthread> served;
    while (WaitEither(fd_, fd_, wake_) >= 0) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) served.emplace_back([this, c] { Serve(c); });
    }
  });
}

SocksUdpPeer::~SocksUdpPeer() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  // Assigning an empty jthread joins the old one, whose lambda ends by destroying `served` and so
  // joining each Serve thread; the descriptors are closed only after that.
  thread_ = {};
  ::close(fd_);
  ::close(wake_);
}

void SocksUdpPeer::Serve(int control) {
  // Sized for a client that offers one method and names an IPv4 address in its request.
  char hello[3], request[10];
  const char chosen[2] = {5, 0};
  if (!ReadExact(control, hello, 3) || !SendAll(control, chosen, 2) ||
      !ReadExact(control, request, 10)) {
    ::close(control);
    return;
  }
  if (request[1] != 3) {  // only UDP ASSOCIATE
    const char refused[10] = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
    SendAll(control, refused, 10);
    ::close(control);
    return;
  }
  std::uint16_t relay_port = 0, out_port = 0;
  int relay = BoundUdp(&relay_port);
  int out = BoundUdp(&out_port);
  // The relay port goes out high byte first: 40000 is 0x9C40, sent as 0x9C, 0x40.
  const char granted[10] = {5,
                            0,
                            0,
                            1,
                            127,
                            0,
                            0,
                            1,
                            static_cast<char>(relay_port >> 8),
                            static_cast<char>(relay_port & 0xff)};
  sockaddr_in client{};
  socklen_t client_len = 0;
  std::string header;  // the header of the destination last named
  if (SendAll(control, granted, 10)) {
    char buf[65536];
    for (;;) {
      const int which = WaitEither(relay, control, wake_);
      if (which != 0) break;  // the control connection ended, or the peer stops
      client_len = sizeof client;
      ssize_t n =
          ::recvfrom(relay, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &client_len);
      // Ten bytes is the header for an IPv4 destination: 2 reserved, fragment number, address
      // type, 4 of address, 2 of port. Fragments, other address types and a failed receive (-1)
      // are dropped unanswered.
      if (n < 10 || buf[2] != 0 || buf[3] != 1) continue;
      header.assign(buf, 10);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      std::memcpy(&to.sin_addr, buf + 4, 4);
      std::memcpy(&to.sin_port, buf + 8, 2);
      ::sendto(out, buf + 10, static_cast<std::size_t>(n - 10), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
      relayed_.fetch_add(1);
      // The reply, if one comes soon, goes back to the client.
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) continue;
      // Received 10 bytes in, which leaves room for the header in front. An empty reply (0) is
      // still a datagram and is passed on.
      ssize_t m = ::recv(out, buf + 10, sizeof buf - 10, 0);
      if (m < 0) continue;
      std::memcpy(buf, header.data(), 10);
      ::sendto(relay, buf, static_cast<std::size_t>(m + 10), 0,
               reinterpret_cast<sockaddr*>(&client), client_len);
    }
  }
  ::close(relay);
  ::close(out);
  ::close(control);
}

}  // namespace vx::proxyengine::testing
