/*
 * Does the plain UDP work on host descriptors: opens a socket inside a named network namespace,
 * sets its options, and moves datagrams along with their packet info. Calls return 0 or an errno
 * value, and addresses are held with the port in host order. OpenUdp yields a socket and an event
 * descriptor that belong together; Receive polls both, and Wake on the event ends it with EINTR.
 * The caller closes both with CloseFd once no receive uses them.
 */
#include "win/sim/sockets/host_udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vx::win::sim::host {
namespace {

sockaddr_in ToSockaddr(const Address4& a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(a.port);
  std::memcpy(&sa.sin_addr, a.ip.data(), 4);
  return sa;
}

Address4 FromSockaddr(const sockaddr_in& sa) {
  Address4 a;
  std::memcpy(a.ip.data(), &sa.sin_addr, 4);
  a.port = ntohs(sa.sin_port);
  return a;
}

int SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

int OpenUdp(const std::string& netns, int* fd, int* wake_fd) {
  *fd = -1;
  *wake_fd = -1;
  int err = 0;
  // setns changes the calling thread only; a thread of its own leaves
  // every other thread where it was, even when switching back would fail.
  std::thread([&] {
    const std::string path = "/var/run/netns/" + netns;
    int ns = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) {
      err = errno;
      return;
    }
    // The order matters: a socket belongs to the namespace its thread is in when it is created and
    // stays there, so it remains usable after this thread ends.
    if (::setns(ns, CLONE_NEWNET) != 0) {
      err = errno;
      ::close(ns);
      return;
    }
    ::close(ns);
    *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // The join makes the thread's writes to err and *fd visible before they are read below.
    if (*fd < 0) err = errno;
  }).join();
  if (err != 0) return err;
  *wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (*wake_fd < 0) {
    // Saved before close, which may overwrite errno. The socket is given up too, so a failure
    // leaves both results at -1.
    err = errno;
    ::close(*fd);
    *fd = -1;
    return err;
  }
  return 0;
}

int SetBroadcast(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
int SetBindToDevice(int fd, const std::string& interface_name) {
  return ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface_name.c_str(),
                      static_cast<socklen_t>(interface_name.size())) == 0
             ? 0
             : errno;
}

int SetReuseAddress(int fd, bool on) { return SetInt(fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int SetPacketInfo(int fd, bool on) { return SetInt(fd, IPPROTO_IP, IP_PKTINFO, on ? 1 : 0); }

int SetUnicastInterface(int fd, const std::array<std::uint8_t, 4>& index_network_order) {
  int value = 0;
  // Copied byte for byte because the host also wants the index in network order; index 2 stays 00
  // 00 00 02, and a conversion here would reverse it on a little-endian machine.
  std::memcpy(&value, index_network_order.data(), 4);
  return SetInt(fd, IPPROTO_IP, IP_UNICAST_IF, value);
}

int Bind(int fd, const Address4& address) {
  sockaddr_in sa = ToSockaddr(address);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int LocalName(int fd, Address4* out) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errno;
  *out = FromSockaddr(sa);
  return 0;
}

int Receive(int fd, int wake_fd, std::span<char> buffer, unsigned timeout_ms, Received* out) {
  // Here 0 means no limit, and the deadline is then not looked at.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  sockaddr_in from{};
  alignas(cmsghdr) char control[128];
  iovec iov{.iov_base = buffer.data(), .iov_len = buffer.size()};
  msghdr msg{};
  ssize_t got = -1;
  for (;;) {
    int wait_ms = -1;
    if (timeout_ms != 0) {
      // Rounds down, so less than 1 ms left counts as expired and poll is not called with 0.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{.fd = fd, .events = POLLIN}, {.fd = wake_fd, .events = POLLIN}};
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    // Checked before the datagram, so a wake wins over waiting data. The event is not read, so the
    // next Receive returns EINTR as well.
    if (fds[1].revents != 0) return EINTR;
    // Rebuilt on each round because recvmsg overwrites the lengths and flags.
    msg = msghdr{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Readiness from poll is no promise: the host may still drop the datagram, for a bad checksum
    // for instance. A blocking call would then sit past the deadline and miss the wake, so this
    // one returns EAGAIN and the loop polls again.
    got = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (got >= 0) break;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
  }

  *out = Received{};
  // Counts the bytes stored, as MSG_TRUNC was not passed in: 1500 bytes into a buffer of 1000 give
  // size 1000 with truncated set.
  out->size = static_cast<std::size_t>(got);
  out->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  out->control_truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
  out->source = FromSockaddr(from);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    std::memcpy(&info, CMSG_DATA(c), sizeof info);
    out->has_packet_info = true;
    // ipi_addr is the destination from the packet's header, so for a broadcast it is the broadcast
    // address.
    std::memcpy(out->destination.data(), &info.ipi_addr, 4);
    out->interface_index = static_cast<unsigned>(info.ipi_ifindex);
  }
  return 0;
}

int Send(int fd, std::span<const char> data, const Address4& to, unsigned interface_index,
         const std::array<std::uint8_t, 4>& source, std::size_t* sent) {
  sockaddr_in sa = ToSockaddr(to);
  // The cast only satisfies iovec, which has no const form; sendmsg does not write to the data.
  iovec iov{.iov_base = const_cast<char*>(data.data()), .iov_len = data.size()};
  msghdr msg{};
  msg.msg_name = &sa;
  msg.msg_namelen = sizeof sa;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  // With index 0 no control data is attached, source is ignored, and the host picks interface and
  // source address.
  if (interface_index != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interface_index);
    // When sending, ipi_spec_dst names the local source address; all zeros leave that choice to
    // the host.
    std::memcpy(&info.ipi_spec_dst, source.data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  *sent = static_cast<std::size_t>(n);
  return 0;
}

void Wake(int wake_fd) {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd, &one, sizeof one);
}

void CloseFd(int fd) {
  // Skips the -1 that OpenUdp leaves for a descriptor it could not make.
  if (fd >= 0) ::close(fd);
}

}  // namespace vx::win::sim::host
