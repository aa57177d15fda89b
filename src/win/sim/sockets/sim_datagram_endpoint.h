// A simulated datagram endpoint: datagrams come from scripted peers (in
// this process) and what it sends is kept for them to read, with the
// interface it left by and the source the stack chose.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "win/sim/sockets/datagram_endpoint.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::win::sim {

class SimDatagramEndpoint final : public DatagramEndpoint {
 public:
  // Made through Make, so that peers can find it.
  static std::shared_ptr<SimDatagramEndpoint> Make();

  bool MachineChecksPorts() const override { return true; }
  DWORD ApplyOption(int, int, std::span<const std::uint8_t>) override { return 0; }
  DWORD Bind(const SOCKADDR_INET& name, SOCKADDR_INET* bound_to) override;
  DWORD Receive(std::span<char> buffer, DWORD timeout_ms, Incoming* out) override;
  WinResult<DWORD> Send(const Machine& m, std::span<const char> data, const SOCKADDR_INET& to,
                        const std::optional<PacketInfo>& info) override;
  void Shutdown() override;

  // Queues a datagram for the next receive; false once shut down.
  bool Put(const PeerDatagram& datagram);

 private:
  SimDatagramEndpoint() = default;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PeerDatagram> queue_;  // guarded by mu_
  bool shut_ = false;               // guarded by mu_
};

}  // namespace vx::win::sim
