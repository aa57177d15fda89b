/*
 * Gives the relay benchmarks their host side over plain loopback sockets: a source that serves as
 * many bytes as a client asks for, and a client that fetches them directly or through a proxy. The
 * source runs one accepting thread and one thread per connection, all joined when it is destroyed.
 * The client finishes any proxy handshake first, then sends the count and reads until it has that
 * many bytes or the stream ends.
 */
#include "host_transfers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vx::proxyengine::bench {
namespace {

constexpr std::size_t kBuffer = 256 * 1024;

// The caller owns the returned descriptor; -1 means nothing is left open.
int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the process.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadExact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    // A close by the other end before `n` bytes counts as failure, the same as an error.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Highest byte first: 256 becomes six zero bytes, then 1, then 0.
std::string CountPrefix(std::uint64_t bytes) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(bytes >> (56 - 8 * i));
  return out;
}

struct ByteSource::Impl {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::jthread thread;
};

ByteSource::ByteSource() : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero, so the kernel picks a free one, which getsockname then reports.
  socklen_t len = sizeof sa;
  ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(impl_->fd, 64);
  ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  Impl* impl = impl_.get();
  impl_->thread = std::jthread([impl] {
    std::vector<std::jthread> served;
    for (;;) {
      int c = ::accept4(impl->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 || impl->stop.load()) {
        if (c >= 0) ::close(c);
        // Leaving destroys `served`, which joins the connection threads, so this waits until their
        // clients have closed.
        return;
      }
      served.emplace_back([c] {
        char count[8];
        if (ReadExact(c, count, 8)) {
          std::uint64_t n = 0;
          // The cast keeps a byte of 0x80 or more from being sign-extended over the higher bits.
          for (char b : count) n = n << 8 | static_cast<unsigned char>(b);
          std::vector<char> buf(kBuffer, 'x');
          while (n > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
            if (!SendAll(c, buf.data(), k)) break;
            n -= k;
          }
        }
        ::shutdown(c, SHUT_WR);
        char drain[256];
        // Reads until the client closes: closing with unread input could reset the connection and
        // lose bytes still on their way.
        while (::recv(c, drain, sizeof drain, 0) > 0) {
        }
        ::close(c);
      });
    }
  });
}

ByteSource::~ByteSource() {
  // Set before the shutdown, which wakes the blocked accept.
  impl_->stop = true;
  ::shutdown(impl_->fd, SHUT_RDWR);
  // Joins the accepting thread before the listener is closed, so it cannot call accept on a reused
  // descriptor number.
  impl_->thread = {};
  ::close(impl_->fd);
}

// A failed connection or handshake gives 0 and a broken transfer gives fewer than `bytes`, so the
// caller has to compare the two.
std::uint64_t FetchOnHost(HostRoute route, std::uint16_t peer_port, std::uint16_t source_port,
                          std::uint64_t bytes) {
  int fd = Connect(route == HostRoute::kDirect ? source_port : peer_port);
  if (fd < 0) return 0;
  bool ok = true;
  if (route == HostRoute::kSocks5) {
    // Version 5, one method offered, no authentication.
    const char hello[] = {5, 1, 0};
    char chosen[2];
    // A connect request for an IPv4 address, with the port's high byte first: 8080 goes out as
    // 0x1f, 0x90.
    char request[10] = {5,
                        1,
                        0,
                        1,
                        127,
                        0,
                        0,
                        1,
                        static_cast<char>(source_port >> 8),
                        static_cast<char>(source_port & 0xff)};
    char reply[10];
    ok = SendAll(fd, hello, 3) && ReadExact(fd, chosen, 2) && chosen[1] == 0 &&
         SendAll(fd, request, 10) && ReadExact(fd, reply, 10) && reply[1] == 0;
  } else if (route == HostRoute::kHttpConnect) {
    const std::string authority = "127.0.0.1:" + std::to_string(source_port);
    const std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    std::string head;
    char c;
    ok = SendAll(fd, req.data(), req.size());
    while (ok && !head.ends_with("\r\n\r\n")) {
      // One byte at a time, so that nothing past the blank line is taken from the stream.
      ok = ReadExact(fd, &c, 1);
      head.push_back(c);
    }
    ok = ok && head.starts_with("HTTP/1.") && head.find(" 200") != std::string::npos;
  }
  std::uint64_t got = 0;
  if (ok) {
    const std::string count = CountPrefix(bytes);
    ok = SendAll(fd, count.data(), count.size());
    std::vector<char> buf(kBuffer);
    while (ok && got < bytes) {
      ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      got += static_cast<std::uint64_t>(r);
    }
  }
  ::close(fd);
  return got;
}

}  // namespace vx::proxyengine::bench
