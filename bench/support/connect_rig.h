// What a connect benchmark runs against for the whole run: its own
// simulated machine, the development service with its time server and
// connectivity target, one shadowsocks member (ss-server) that the
// service's engine configuration names, and the simulated PC the service
// prepares (Ethernet with the default route, a Wi-Fi adapter that hosts the
// Mobile Hotspot).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devservice/connectivity_target.h"
#include "devservice/service.h"
#include "devservice/time_server.h"
#include "engine/options.h"
#include "support/bench_machine.h"
#include "support/proxy_peers.h"

namespace vx::bench {

struct ConnectRigOptions {
  // Empty: the engine reaches the member on loopback. Else the PC's outside
  // table answers this public address's port (TCP and UDP) with it.
  std::string peer_address;
  std::uint16_t peer_port = 8388;
};

class ConnectRig {
 public:
  explicit ConnectRig(const ConnectRigOptions& options = {});
  ConnectRig(const ConnectRig&) = delete;
  ConnectRig& operator=(const ConnectRig&) = delete;

  // Empty once everything started.
  const std::string& error() const { return error_; }
  devservice::Service& service() { return *service_; }

  // The engine driver's options against this service, silent, without a
  // spool.
  engine::Options EngineOptions() const;

 private:
  SimMachine machine_;
  vx::testing::ProxyPeer::Started ss_;
  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  std::unique_ptr<devservice::Service> service_;
  std::string api_;
  std::string error_;
};

}  // namespace vx::bench
