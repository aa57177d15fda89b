/*
 * Wraps the host's socket, poll, epoll and lock calls so that each reports failure as an errno
 * value and new descriptors come back in a UniqueFd, assigned only once setup has succeeded. The
 * waits work against a deadline fixed at entry and resume after EINTR with the time that is left.
 * A flow travels between processes as one datagram on an abstract local socket: a fixed 13-byte
 * header plus the flow's own descriptor as control data. A session's liveness rests on an flock
 * that lasts as long as its descriptor stays open.
 */
#include "win/sim/sockets/host_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vx::win::sim {
namespace {

int TypeOf(HostTransport t) { return t == HostTransport::kStream ? SOCK_STREAM : SOCK_DGRAM; }

// A failure must not come back as 0, which callers read as success, so an unset errno becomes EIO.
int Errno() { return errno != 0 ? errno : EIO; }

// The abstract socket address of `name` (a leading zero byte: no file).
socklen_t AbstractAddress(const std::string& name, sockaddr_un* out) {
  // Names longer than the room after the leading zero byte are cut, so names that differ only
  // beyond it collide.
  std::memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  std::size_t n = std::min(name.size(), sizeof out->sun_path - 1);
  std::memcpy(out->sun_path + 1, name.data(), n);
  // In an abstract address every byte within the length counts, trailing zeros too, so the length
  // must stop at the name. "abc" gives 2 + 1 + 3 = 6 on Linux; binder and sender agree because
  // both come through here.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Protocol, source address and port, destination address and port: 13 bytes without padding, which
// a copy of the struct itself would not guarantee.
constexpr std::size_t kHeaderSize = 1 + 4 + 2 + 4 + 2;

void Encode(const FlowHeader& h, unsigned char* out) {
  out[0] = h.protocol;
  std::memcpy(out + 1, h.source.data(), 4);
  // Ports go high byte first whatever the host's order: 8080 (0x1F90) is written as 0x1F, 0x90.
  out[5] = static_cast<unsigned char>(h.source_port >> 8);
  out[6] = static_cast<unsigned char>(h.source_port);
  std::memcpy(out + 7, h.destination.data(), 4);
  out[11] = static_cast<unsigned char>(h.destination_port >> 8);
  out[12] = static_cast<unsigned char>(h.destination_port);
}

// Mirrors Encode offset by offset; a change to one needs the same change in the other and in
// kHeaderSize.
void Decode(const unsigned char* in, FlowHeader* h) {
  h->protocol = in[0];
  std::memcpy(h->source.data(), in + 1, 4);
  h->source_port = static_cast<std::uint16_t>(in[5] << 8 | in[6]);
  std::memcpy(h->destination.data(), in + 7, 4);
  h->destination_port = static_cast<std::uint16_t>(in[11] << 8 | in[12]);
}

}  // namespace

int HostConnectLoopback(HostTransport transport, const std::array<std::uint8_t, 4>& address,
                        std::uint16_t port, UniqueFd* out) {
  UniqueFd fd(::socket(AF_INET, TypeOf(transport) | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Errno();
  if (transport == HostTransport::kStream) {
    // Small writes of a relay go out at once, as Windows' loopback fast path does.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, address.data(), 4);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Errno();
  *out = std::move(fd);
  return 0;
}

int HostBindLoopback(const std::array<std::uint8_t, 4>& address, std::uint16_t port, UniqueFd* out,
                     std::uint16_t* bound_port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Errno();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, address.data(), 4);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return Errno();
  socklen_t len = sizeof sa;
  // Overwrites sa with the real name, the only way to learn the port when 0 was asked for.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Errno();
  *bound_port = ntohs(sa.sin_port);
  *out = std::move(fd);
  return 0;
}

int HostListen(int fd, int backlog) { return ::listen(fd, backlog) == 0 ? 0 : Errno(); }

int HostSocketPair(HostTransport transport, UniqueFd* a, UniqueFd* b, int stream_buffer) {
  int fds[2];
  if (::socketpair(AF_UNIX, TypeOf(transport) | SOCK_CLOEXEC, 0, fds) != 0) return Errno();
  *a = UniqueFd(fds[0]);
  *b = UniqueFd(fds[1]);
  // Datagram pairs ignore stream_buffer and keep the host's default.
  if (transport == HostTransport::kStream && stream_buffer > 0) {
    // A stream's bytes wait on the sender's side until read: its send
    // buffer is what the pair holds that way.
    for (int fd : fds)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &stream_buffer, sizeof stream_buffer);
  }
  return 0;
}

int HostMakeWakeEvent(UniqueFd* out) {
  // Non-blocking, so that HostClearSignal returns at once when no signal is pending.
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.valid()) return Errno();
  *out = std::move(fd);
  return 0;
}

void HostSignal(int wake_fd) {
  // Adds to the event's counter, which keeps the descriptor readable until it is cleared: one
  // signal reaches each current waiter and those that come later.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
}

void HostClearSignal(int wake_fd) {
  // A single read returns the whole count and resets it to zero, so three signals need only one
  // clear.
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(wake_fd, &count, sizeof count);
}

int HostWait(int fd, int wake_fd, bool for_write, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so that interrupted polls do not lengthen the wait. With a negative timeout_ms it
  // is computed but not used.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p[2] = {{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {wake_fd, POLLIN, 0}};
    int wait = -1;
    if (timeout_ms >= 0) {
      // Rounded up: with 0.4 ms left, poll gets 1 rather than 0, which would return early and end
      // the wait before its deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    // A negative wake_fd means there is nothing to wake by, so only the first entry is polled.
    int n = ::poll(p, wake_fd >= 0 ? 2 : 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    // Looked at before the socket, so a wake wins even when data is ready too.
    if (wake_fd >= 0 && p[1].revents != 0) return ECANCELED;
    // Errors and hang-ups count as ready, since poll reports them unasked; the send or receive
    // that follows brings out the actual error.
    if (p[0].revents != 0) return 0;
    if (n == 0 && timeout_ms >= 0) return ETIMEDOUT;
  }
}

int HostSend(int fd, const char* buf, std::size_t len, std::size_t* done) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that could end
    // the process. A stream may take fewer bytes than len, so the caller has to look at *done.
    n = ::send(fd, buf, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Errno();
  *done = static_cast<std::size_t>(n);
  return 0;
}

int HostRecv(int fd, char* buf, std::size_t len, bool datagram, std::size_t* done,
             bool* truncated) {
  ssize_t n;
  do {
    // With MSG_TRUNC a datagram's full length is returned even if it did not fit: 1500 bytes into
    // a buffer of 1000 give n = 1500, so *truncated is set and *done is 1000. On a TCP stream the
    // flag would discard data instead, so streams pass 0.
    n = ::recv(fd, buf, len, datagram ? MSG_TRUNC : 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Errno();
  *truncated = datagram && static_cast<std::size_t>(n) > len;
  *done = *truncated ? len : static_cast<std::size_t>(n);
  return 0;
}

int HostSetTimeouts(int fd, std::uint32_t receive_ms, std::uint32_t send_ms) {
  auto tv = [](std::uint32_t ms) {
    timeval t{};
    // 2500 ms becomes 2 s and 500000 us; tv_usec has to stay below a million. 0 ms gives a zero
    // timeval, which the host takes as no time-out.
    t.tv_sec = ms / 1000;
    t.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return t;
  };
  timeval r = tv(receive_ms), s = tv(send_ms);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return Errno();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) != 0) return Errno();
  return 0;
}

int HostSetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Errno();
  // F_SETFL replaces the whole set of status flags, so the others are carried over from F_GETFL.
  // When nothing would change, the second call is skipped.
  const int want = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  return want == flags || ::fcntl(fd, F_SETFL, want) == 0 ? 0 : Errno();
}

int HostSetSendBuffer(int fd, int bytes) {
  // The host counts its bookkeeping against the size as well, and doubles
  // what it is given to make room for it.
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : Errno();
}

int HostAccept(int fd, UniqueFd* out, std::array<std::uint8_t, 4>* address, std::uint16_t* port) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int c;
  do {
    // On Linux the new socket does not inherit O_NONBLOCK from the listener, so it starts out
    // blocking whatever the listener is.
    c = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) return errno == EWOULDBLOCK ? EAGAIN : Errno();
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *out = UniqueFd(c);
  std::memcpy(address->data(), &sa.sin_addr, 4);
  *port = ntohs(sa.sin_port);
  return 0;
}

int HostPoll(std::span<HostPollEntry> entries, int timeout_ms) {
  std::vector<pollfd> p(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    p[i] = {entries[i].fd,
            static_cast<short>((entries[i].want_read ? POLLIN : 0) |
                               (entries[i].want_write ? POLLOUT : 0)),
            0};
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::poll(p.data(), p.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    break;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // After a time-out every revents is 0, so the call still returns 0 and the caller sees entries
    // with no flag set. Flags can also combine: a peer that wrote and then closed may show as
    // readable and hung up, with data left to read.
    const short r = p[i].revents;
    entries[i].readable = (r & POLLIN) != 0;
    entries[i].writable = (r & POLLOUT) != 0;
    entries[i].failed = (r & (POLLERR | POLLNVAL)) != 0;
    entries[i].hung_up = (r & POLLHUP) != 0;
  }
  return 0;
}

int HostMakeWatch(UniqueFd* out) {
  UniqueFd fd(::epoll_create1(EPOLL_CLOEXEC));
  if (!fd.valid()) return Errno();
  *out = std::move(fd);
  return 0;
}

int HostWatch(int watch_fd, int fd, bool read, bool write, void* tag) {
  epoll_event e{};
  e.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  // The host hands the pointer back untouched and does not own what it points to, so the target
  // must outlive the watch and the events already fetched for it.
  e.data.ptr = tag;
  // Changing comes first and adding is the fallback: ENOENT means the descriptor is not in the set
  // yet. Without EPOLLET the watch is level-triggered, so readiness that was not used up is
  // reported again by the next wait.
  if (::epoll_ctl(watch_fd, EPOLL_CTL_MOD, fd, &e) == 0) return 0;
  if (errno != ENOENT) return Errno();
  return ::epoll_ctl(watch_fd, EPOLL_CTL_ADD, fd, &e) == 0 ? 0 : Errno();
}

int HostUnwatch(int watch_fd, int fd) {
  return ::epoll_ctl(watch_fd, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : Errno();
}

int HostWatchWait(int watch_fd, std::span<HostWatchEvent> out, int timeout_ms, std::size_t* count) {
  *count = 0;
  epoll_event events[64];
  // One call delivers at most 64 events, however large out is; descriptors still ready show up in
  // a later call. An empty out gives room 0, which epoll_wait refuses with EINVAL.
  const int room = static_cast<int>(std::min<std::size_t>(out.size(), std::size(events)));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int n;
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    n = ::epoll_wait(watch_fd, events, room, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno();
    break;
  }
  // After a time-out n is 0, so the loop is skipped and the call succeeds with *count 0.
  for (int i = 0; i < n; ++i) {
    const std::uint32_t r = events[i].events;
    out[static_cast<std::size_t>(i)] = {.tag = events[i].data.ptr,
                                        .readable = (r & EPOLLIN) != 0,
                                        .writable = (r & EPOLLOUT) != 0,
                                        .failed = (r & EPOLLERR) != 0,
                                        .hung_up = (r & EPOLLHUP) != 0};
  }
  *count = static_cast<std::size_t>(n);
  return 0;
}

int HostShutdown(int fd, int how) {
  int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(fd, h) == 0 ? 0 : Errno();
}

int HostBindFlowChannel(const std::string& name, UniqueFd* out) {
  // SOCK_NONBLOCK covers the receiving end only; HostSendFlow makes a blocking socket of its own.
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Errno();
  sockaddr_un sa;
  socklen_t len = AbstractAddress(name, &sa);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), len) != 0) return Errno();
  *out = std::move(fd);
  return 0;
}

int HostSendFlow(const std::string& name, const FlowHeader& header, int flow_fd, int timeout_ms) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return Errno();
  // A full channel makes sendmsg block; the send time-out ends that with EAGAIN, which is reported
  // below as ETIMEDOUT.
  if (int err = HostSetTimeouts(fd.get(), 0, static_cast<std::uint32_t>(timeout_ms))) return err;
  sockaddr_un sa;
  socklen_t len = AbstractAddress(name, &sa);
  unsigned char bytes[kHeaderSize];
  Encode(header, bytes);
  iovec iov{bytes, sizeof bytes};
  // CMSG_SPACE includes the padding the host expects after the descriptor, and the alignment lets
  // the buffer be used as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  // The receiver gets a duplicate of the descriptor. The caller keeps flow_fd and still has to
  // close it.
  std::memcpy(CMSG_DATA(c), &flow_fd, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(fd.get(), &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN ? ETIMEDOUT : Errno();
  return 0;
}

int HostReceiveFlow(int channel_fd, FlowHeader* header, UniqueFd* flow_fd) {
  unsigned char bytes[kHeaderSize];
  iovec iov{bytes, sizeof bytes};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks the received descriptor at once, leaving no moment in which another
    // thread's exec could inherit it.
    n = ::recvmsg(channel_fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Errno();
  UniqueFd received;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      // Owned before the message is judged, so that a flow rejected below, say for a 12-byte
      // header, does not leave this descriptor open.
      received = UniqueFd(fd);
    }
  }
  // A message without its socket, or cut short, is no flow.
  if (!received.valid() || static_cast<std::size_t>(n) != kHeaderSize ||
      (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
    return EPROTO;
  }
  Decode(bytes, header);
  *flow_fd = std::move(received);
  return 0;
}

int HostHoldLock(const std::string& path, UniqueFd* out) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return Errno();
  int rc;
  do {
    // LOCK_NB fails with EWOULDBLOCK instead of waiting for the present holder. The lock belongs
    // to the open file, so *out must be kept for as long as it is to hold.
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Errno();
  *out = std::move(fd);
  return 0;
}

bool HostLockHeld(const std::string& path) {
  // No O_CREAT: a file that is missing or cannot be opened counts as not held, and asking does not
  // create it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return false;
  int rc;
  do {
    // Tests by trying to take the lock itself; only a refusal because of another holder counts as
    // held.
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return false;  // released again as the descriptor closes
  return errno == EWOULDBLOCK;
}

}  // namespace vx::win::sim
