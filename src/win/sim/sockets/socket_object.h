// A socket of this process. A UDP socket that is bound (or given a
// datagram option) instead of connected becomes a datagram endpoint
// (datagram_endpoint.h), which carries its datagrams from then on.
// Otherwise its host descriptor depends on where the socket was connected: a loopback socket (a
// loopback or outside destination), one end of a local pair (a TUN flow, the other end with the
// session's owner), or none at all (an outside destination nobody answers:
// what is sent goes nowhere, nothing arrives). Sends and receives run on the
// descriptor alone, without the machine lock, so a relay's throughput is
// its own; calls in flight hold the object, and closesocket wakes them
// before the descriptor goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "win/ip_types.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"
#include "win/sim/sockets/datagram_endpoint.h"
#include "win/types.h"

namespace vx::win::sim {

class SimSocket : public KernelObject {
 public:
  enum class Peer { kNone, kHost, kVoid };

  SimSocket(int type, int protocol);
  ~SimSocket() override;

  int type() const { return type_; }
  int protocol() const { return protocol_; }
  bool datagram() const;
  std::string FaultArgument() const override { return peer_text_; }

  // The peer, once connected; kNone before.
  Peer peer() const { return peer_.load(std::memory_order_acquire); }
  // Takes the descriptor (kHost) or none (kVoid) as the socket's peer, with
  // the time-outs set so far: 0, WSAEISCONN when it has one already,
  // WSAENOTSOCK once closed.
  DWORD Connect(Peer peer, UniqueFd fd, std::string peer_text);

  // Takes the descriptor of a TCP socket bound on the host's loopback (the
  // listener to be): 0, WSAEINVAL when bound or connected already,
  // WSAENOTSOCK once closed.
  DWORD BindStream(UniqueFd fd, const SOCKADDR_INET& bound);
  // Where a TCP socket is bound, nothing before.
  std::optional<SOCKADDR_INET> stream_bound() const;

  // A bound TCP socket that listens: accept takes its connections.
  void MarkListening() { listening_.store(true); }
  bool listening() const { return listening_.load(); }

  // Calls that would wait fail at once instead (ioctlsocket's FIONBIO).
  void SetNonBlocking(bool on);
  bool nonblocking() const { return nonblocking_.load(std::memory_order_relaxed); }

  // 0 waits without end.
  void SetReceiveTimeout(DWORD ms);
  void SetSendTimeout(DWORD ms);
  DWORD receive_timeout() const { return rcv_ms_.load(); }

  // SO_SNDBUF: what the stack holds of this socket's sends; the host's own
  // size until set.
  void SetSendBuffer(int bytes);

  // The host descriptor (kHost), -1 otherwise.
  int fd() const { return fd_.get(); }
  // Signalled once the socket is closed; waits of a kVoid peer use it.
  int wake_fd() const { return wake_.get(); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Marks it closed and wakes every call blocked on it.
  void Close();

  // The datagram endpoint, null before there is one.
  std::shared_ptr<DatagramEndpoint> endpoint() const;
  // The endpoint, made with `make` when there is none yet: WSAEINVAL for a
  // socket that is not UDP or is connected, WSAENOTSOCK once closed.
  using EndpointMaker = std::function<WinResult<std::shared_ptr<DatagramEndpoint>>()>;
  WinResult<std::shared_ptr<DatagramEndpoint>> EnsureEndpoint(const EndpointMaker& make);

 private:
  const int type_;
  const int protocol_;
  mutable std::mutex mu_;  // connect, time-outs, endpoint and close; never held across I/O
  std::atomic<Peer> peer_{Peer::kNone};
  std::atomic<DWORD> rcv_ms_{0};
  std::atomic<DWORD> snd_ms_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> nonblocking_{false};
  UniqueFd fd_;
  UniqueFd wake_;
  std::string peer_text_;
  std::shared_ptr<DatagramEndpoint> endpoint_;  // guarded by mu_
  std::optional<SOCKADDR_INET> stream_bound_;   // guarded by mu_
  int send_buffer_ = -1;                        // guarded by mu_; -1: never set
};

// Sockets of this process that are open (not yet closed).
int OpenSocketCount();

}  // namespace vx::win::sim
