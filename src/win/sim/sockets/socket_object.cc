/*
 * Moves a socket from its unconnected state into one of its roles: connected peer, bound TCP
 * socket or datagram endpoint. Connect, BindStream and EnsureEndpoint check each other's results
 * under one mutex, so a socket can't take a second role. Options set before a descriptor exists
 * are remembered and applied when it arrives. Close only marks the socket and wakes waiters; the
 * descriptors stay until the object itself goes, because calls in flight may still use them.
 */
#include "win/sim/sockets/socket_object.h"

#include "win/sim/sockets/host_socket.h"
#include "win/winsock.h"

namespace vx::win::sim {
namespace {

std::atomic<int>& OpenCount() {
  static std::atomic<int> n{0};
  return n;
}

}  // namespace

SimSocket::SimSocket(int type, int protocol) : type_(type), protocol_(protocol) {
  OpenCount().fetch_add(1);
}

SimSocket::~SimSocket() {
  // Close has already taken a closed socket off the count, so only one never closed is subtracted
  // here.
  if (!closed_.load()) OpenCount().fetch_sub(1);
}

bool SimSocket::datagram() const { return type_ == SOCK_DGRAM; }

// On an error return the socket keeps no part of the descriptor, which is released with the
// argument.
DWORD SimSocket::Connect(Peer peer, UniqueFd fd, std::string peer_text) {
  std::lock_guard lock(mu_);
  if (closed_.load()) return WSAENOTSOCK;
  if (peer_.load() != Peer::kNone) return WSAEISCONN;
  if (endpoint_) return WSAEINVAL;      // bound for datagrams: connects are not modelled
  if (stream_bound_) return WSAEINVAL;  // a listener to be
  if (peer == Peer::kHost) {
    HostSetTimeouts(fd.get(), rcv_ms_.load(), snd_ms_.load());
    if (nonblocking_.load()) HostSetNonBlocking(fd.get(), true);
    if (send_buffer_ >= 0) HostSetSendBuffer(fd.get(), send_buffer_);
    fd_ = std::move(fd);
  } else if (HostMakeWakeEvent(&wake_) != 0) {
    return WSAENOBUFS;
  }
  peer_text_ = std::move(peer_text);
  // Stored last, with release order: a thread that reads the new peer through peer() also sees the
  // descriptor and text written before it.
  peer_.store(peer, std::memory_order_release);
  return 0;
}

DWORD SimSocket::BindStream(UniqueFd fd, const SOCKADDR_INET& bound) {
  std::lock_guard lock(mu_);
  if (closed_.load()) return WSAENOTSOCK;
  if (datagram() || stream_bound_ || peer_.load() != Peer::kNone) return WSAEINVAL;
  if (nonblocking_.load()) HostSetNonBlocking(fd.get(), true);
  fd_ = std::move(fd);
  stream_bound_ = bound;
  return 0;
}

std::optional<SOCKADDR_INET> SimSocket::stream_bound() const {
  std::lock_guard lock(mu_);
  return stream_bound_;
}

void SimSocket::SetNonBlocking(bool on) {
  std::lock_guard lock(mu_);
  nonblocking_.store(on);
  // Without a descriptor the flag is only kept, for Connect or BindStream to apply.
  if (fd_.valid()) HostSetNonBlocking(fd_.get(), on);
}

void SimSocket::SetReceiveTimeout(DWORD ms) {
  std::lock_guard lock(mu_);
  rcv_ms_.store(ms);
  // Both time-outs are passed together, so the send value has to be repeated when only the receive
  // one changes.
  if (fd_.valid()) HostSetTimeouts(fd_.get(), rcv_ms_.load(), snd_ms_.load());
}

void SimSocket::SetSendTimeout(DWORD ms) {
  std::lock_guard lock(mu_);
  snd_ms_.store(ms);
  if (fd_.valid()) HostSetTimeouts(fd_.get(), rcv_ms_.load(), snd_ms_.load());
}

void SimSocket::SetSendBuffer(int bytes) {
  std::lock_guard lock(mu_);
  send_buffer_ = bytes;
  if (fd_.valid()) HostSetSendBuffer(fd_.get(), bytes);
}

void SimSocket::Close() {
  std::lock_guard lock(mu_);
  // The exchange lets one caller through, so repeated closes neither lower the count twice nor
  // signal again.
  if (closed_.exchange(true)) return;
  OpenCount().fetch_sub(1);
  if (fd_.valid()) HostShutdown(fd_.get(), 2);
  if (wake_.valid()) HostSignal(wake_.get());
  if (endpoint_) endpoint_->Shutdown();
}

std::shared_ptr<DatagramEndpoint> SimSocket::endpoint() const {
  std::lock_guard lock(mu_);
  return endpoint_;
}

WinResult<std::shared_ptr<DatagramEndpoint>> SimSocket::EnsureEndpoint(const EndpointMaker& make) {
  std::lock_guard lock(mu_);
  if (closed_.load()) return {nullptr, WSAENOTSOCK};
  if (endpoint_) return {endpoint_, 0};
  if (!datagram() || peer_.load() != Peer::kNone) return {nullptr, WSAEINVAL};
  // Runs with mu_ held, so two threads can't both make an endpoint; `make` must not call a method
  // of this socket that locks, or it would deadlock. A failure leaves endpoint_ empty and a later
  // call may try again.
  auto made = make();
  if (!made.ok()) return made;
  endpoint_ = made.value;
  return {endpoint_, 0};
}

int OpenSocketCount() { return OpenCount().load(); }

}  // namespace vx::win::sim
