// A datagram endpoint backed by a real host socket in a test's network
// namespace: Windows options, control data and error numbers translated to
// and from the host's.
#pragma once

#include <memory>
#include <string>

#include "win/sim/sockets/datagram_endpoint.h"

namespace vx::win::sim {

class HostDatagramEndpoint final : public DatagramEndpoint {
 public:
  // A WSA error when the namespace or the socket cannot be had.
  static WinResult<std::shared_ptr<HostDatagramEndpoint>> Open(const std::string& netns);
  ~HostDatagramEndpoint() override;

  bool MachineChecksPorts() const override { return false; }
  DWORD ApplyOption(int level, int optname, std::span<const std::uint8_t> value) override;
  DWORD Bind(const SOCKADDR_INET& name, SOCKADDR_INET* bound_to) override;
  DWORD Receive(std::span<char> buffer, DWORD timeout_ms, Incoming* out) override;
  WinResult<DWORD> Send(const Machine& m, std::span<const char> data, const SOCKADDR_INET& to,
                        const std::optional<PacketInfo>& info) override;
  void Shutdown() override;

 private:
  HostDatagramEndpoint(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

  // Closed with the object, once no call uses it: a descriptor number is
  // never reused under a receive still polling it.
  const int fd_;
  const int wake_fd_;
};

}  // namespace vx::win::sim
