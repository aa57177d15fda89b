// What a UDP socket becomes once it is bound (or given a datagram option):
// an endpoint with its options and address whose datagrams a backend
// carries: simulated peers scripted by tests, or a real host socket in a
// network namespace a test made. Its socket (socket_object.h) owns it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "win/ip_types.h"
#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

struct EndpointOptions {
  bool exclusive = false;
  bool reuse = false;
  bool broadcast = false;
  bool packet_info = false;
  // IP_UNICAST_IF as set: the interface index in network byte order.
  std::array<std::uint8_t, 4> unicast_if{};

  std::uint32_t UnicastIfIndex() const {
    return static_cast<std::uint32_t>(unicast_if[0]) << 24 | unicast_if[1] << 16 |
           unicast_if[2] << 8 | unicast_if[3];
  }
};

// IN_PKTINFO as a datagram carries it, or a send asks for it.
struct PacketInfo {
  std::array<std::uint8_t, 4> address{};
  ULONG interface_index = 0;
};

// One datagram as a receive hands it up.
struct Incoming {
  DWORD size = 0;          // bytes put in the buffer
  bool truncated = false;  // the datagram was longer than the buffer
  SOCKADDR_INET source;
  std::optional<PacketInfo> packet_info;
  bool control_truncated = false;  // the stack cut the control data
};

class DatagramEndpoint {
 public:
  DatagramEndpoint();
  virtual ~DatagramEndpoint() = default;

  // What the machine's owner table knows the socket by.
  const std::uint64_t serial;

  // A receive reads them while other calls may change them.
  EndpointOptions Options() const;
  void SetOptions(const EndpointOptions& options);
  std::optional<SOCKADDR_INET> Bound() const;
  void SetBound(const SOCKADDR_INET& name);
  // "address:port" once bound, for faults.
  std::string BoundText() const;

  // Whether the machine checks port conflicts (simulated endpoints) or the
  // host's stack does (host endpoints).
  virtual bool MachineChecksPorts() const = 0;
  // An option the backend mirrors; 0 or a WSA error.
  virtual DWORD ApplyOption(int level, int optname, std::span<const std::uint8_t> value) = 0;
  // Binds; `*bound_to` gets the address with its port. 0 or a WSA error.
  virtual DWORD Bind(const SOCKADDR_INET& name, SOCKADDR_INET* bound_to) = 0;
  // Waits for a datagram without the machine lock, at most `timeout_ms`
  // (0: no limit). 0 or a WSA error.
  virtual DWORD Receive(std::span<char> buffer, DWORD timeout_ms, Incoming* out) = 0;
  // Sends under the machine session of `m`; the bytes sent or a WSA error.
  virtual WinResult<DWORD> Send(const Machine& m, std::span<const char> data,
                                const SOCKADDR_INET& to, const std::optional<PacketInfo>& info) = 0;
  // Ends every receive that waits now or comes later (with WSAEINTR).
  virtual void Shutdown() = 0;

 private:
  mutable std::mutex mu_;
  EndpointOptions options_;             // guarded by mu_
  std::optional<SOCKADDR_INET> bound_;  // guarded by mu_
};

}  // namespace vx::win::sim
