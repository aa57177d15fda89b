// The world around the end-to-end PC: the development service in this
// process handing out a configuration whose selector holds a shadowsocks,
// a SOCKS and an HTTP member (real ss-server, microsocks and tinyproxy on
// loopback, behind outside addresses), its time server and connectivity
// target, and the outside destinations a headset talks to: a TCP echo and
// a UDP echo. Telemetry routes answer 503, so events stay in the runs that
// made them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "devservice/connectivity_target.h"
#include "devservice/service.h"
#include "devservice/time_server.h"
#include "support/loopback_services.h"
#include "support/proxy_peers.h"

namespace vx::wifi::e2e {

// What the headset reaches outside.
inline constexpr const char* kOutsideHost = "198.51.100.10";
inline constexpr std::uint16_t kOutsideTcpPort = 80;
inline constexpr std::uint16_t kOutsideUdpPort = 7;
// The member the selection must choose: the one that carries UDP.
inline constexpr const char* kChosenMember = "ss";

class World {
 public:
  // Starts everything and declares it on the current machine; a failure
  // is a test failure (check HasFatalFailure).
  void Start();
  // Declares the outside table again, on a machine made since.
  void DeclareOutside() const;

  devservice::Service& service() const { return *service_; }
  const std::string& base_url() const { return service_->base_url(); }
  // The engine's local API address, a free loopback port.
  const std::string& clash_api() const { return clash_api_; }
  const vx::testing::TcpEcho& echo() const { return echo_; }
  int udp_echoes() const { return udp_echo_->received(); }
  int time_requests() const { return time_->received(); }

 private:
  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  vx::testing::ProxyPeer::Started ss_, socks_, http_;
  vx::testing::TcpEcho echo_;
  std::unique_ptr<vx::testing::UdpResponder> udp_echo_;
  std::unique_ptr<devservice::Service> service_;
  std::string clash_api_;
};

}  // namespace vx::wifi::e2e
