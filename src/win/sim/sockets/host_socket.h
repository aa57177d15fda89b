// The host's side of the simulated sockets: loopback connections, socket
// pairs that carry a TUN flow, and the datagram channel a TUN session
// receives its flows on. Kept apart from the facade because the host's
// socket headers define AF_INET, SOCK_STREAM and friends as macros that
// would clash with the Windows constants. Every call returns 0 or the
// host's errno.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "win/sim/core/unique_fd.h"

namespace vx::win::sim {

enum class HostTransport { kStream, kDatagram };

// A socket connected to 127.0.0.1 (or any 127/8 address) at `port`.
int HostConnectLoopback(HostTransport transport, const std::array<std::uint8_t, 4>& address,
                        std::uint16_t port, UniqueFd* out);

// A TCP socket bound to `address` (a 127/8 address) at `port` (0: the host
// picks one), its port in `*bound_port`.
int HostBindLoopback(const std::array<std::uint8_t, 4>& address, std::uint16_t port, UniqueFd* out,
                     std::uint16_t* bound_port);
int HostListen(int fd, int backlog);

// Two connected local sockets: a stream, or datagrams that keep their
// boundaries. A stream pair holds up to `stream_buffer` bytes on its way
// each way (0: the host's default).
int HostSocketPair(HostTransport transport, UniqueFd* a, UniqueFd* b, int stream_buffer = 0);

// An event that wakes waiters on a socket (closesocket, a session's end).
int HostMakeWakeEvent(UniqueFd* out);
void HostSignal(int wake_fd);
// Takes back every signal so far: the event waits again.
void HostClearSignal(int wake_fd);

// Waits until `fd` is readable (or writable, with `for_write`), `wake_fd`
// is signalled or `timeout_ms` (negative: no limit) has passed: 0 when
// ready, ETIMEDOUT, or ECANCELED when woken.
int HostWait(int fd, int wake_fd, bool for_write, int timeout_ms);

// One send or receive; `*done` the bytes moved. A datagram longer than
// `len` sets `*truncated`. EAGAIN after the socket's time-out.
int HostSend(int fd, const char* buf, std::size_t len, std::size_t* done);
int HostRecv(int fd, char* buf, std::size_t len, bool datagram, std::size_t* done, bool* truncated);
int HostSetTimeouts(int fd, std::uint32_t receive_ms, std::uint32_t send_ms);
int HostSetNonBlocking(int fd, bool on);
// Holds the descriptor's unsent and unacknowledged bytes to about `bytes`.
int HostSetSendBuffer(int fd, int bytes);

// Takes a connection from a listening socket: its descriptor and the
// peer's address. EAGAIN on a non-blocking socket with none waiting.
int HostAccept(int fd, UniqueFd* out, std::array<std::uint8_t, 4>* address, std::uint16_t* port);

// One descriptor of a HostPoll, what is asked of it and what it is.
struct HostPollEntry {
  int fd = -1;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
  bool failed = false;
  bool hung_up = false;
};
// Waits until an entry is ready as asked, has failed or hung up, or
// `timeout_ms` (negative: no limit) passes.
int HostPoll(std::span<HostPollEntry> entries, int timeout_ms);
// how: 0 receive, 1 send, 2 both.
int HostShutdown(int fd, int how);

// ---- A set of descriptors the host watches once for many waits ------------

int HostMakeWatch(UniqueFd* out);
// Watches `fd` for reading and writing as asked (a failure or hang-up is
// reported whatever is asked), its readiness reported with `tag`; a
// descriptor watched already is changed.
int HostWatch(int watch_fd, int fd, bool read, bool write, void* tag);
int HostUnwatch(int watch_fd, int fd);
struct HostWatchEvent {
  void* tag = nullptr;
  bool readable = false;
  bool writable = false;
  bool failed = false;
  bool hung_up = false;
};
// Waits until a watched descriptor is ready, or `timeout_ms` (negative:
// no limit) passes: `*count` events of `out` filled.
int HostWatchWait(int watch_fd, std::span<HostWatchEvent> out, int timeout_ms, std::size_t* count);

// ---- A TUN session's flow channel ----------------------------------------

// What travels with a flow's socket: protocol number and both ends
// (address bytes and port, host order).
struct FlowHeader {
  std::uint8_t protocol = 0;
  std::array<std::uint8_t, 4> source{};
  std::uint16_t source_port = 0;
  std::array<std::uint8_t, 4> destination{};
  std::uint16_t destination_port = 0;
};

// A datagram socket bound to the abstract local name `name`: flows arrive
// on it. EADDRINUSE when another session holds the name.
int HostBindFlowChannel(const std::string& name, UniqueFd* out);
// Hands `flow_fd` to the channel named `name`, waiting at most
// `timeout_ms`; ECONNREFUSED when nobody holds the channel.
int HostSendFlow(const std::string& name, const FlowHeader& header, int flow_fd, int timeout_ms);
// Takes one flow from the channel (the caller waited for it to be
// readable); EAGAIN when none is there.
int HostReceiveFlow(int channel_fd, FlowHeader* header, UniqueFd* flow_fd);

// ---- Liveness of a session's owner -----------------------------------------

// Opens (creating) `path` and holds an exclusive lock on it for as long as
// the descriptor lives: the owning process's life, since it is not
// inherited by children.
int HostHoldLock(const std::string& path, UniqueFd* out);
// Whether some process holds the lock on `path` now.
bool HostLockHeld(const std::string& path);

}  // namespace vx::win::sim
