/*
 * Starts the servers on loopback ports, hands the service a configuration that names outside
 * addresses, and then maps those addresses to the real ports. The configuration and the outside
 * table must therefore agree on each address and port. Start comes before the accessors and
 * DeclareOutside, which dereference what it creates.
 */
#include "e2e_world.h"

#include "base/strcat.h"
#include "devservice/service_model.h"
#include "support/outside_table.h"
#include "win/sim/certificates/certificates_testing.h"

namespace vx::wifi::e2e {
namespace {

constexpr const char* kPassword = "correct horse";

}  // namespace

// A failed ASSERT returns from here at once and leaves the later members unset, so callers check
// for a fatal failure before going on.
void World::Start() {
  auto time = devservice::TimeServer::Start();
  ASSERT_TRUE(time.ok()) << time.error().text();
  time_ = std::move(*time);
  auto target = devservice::ConnectivityTarget::Start();
  ASSERT_TRUE(target.ok()) << target.error().text();
  target_ = std::move(*target);
  udp_echo_ = std::make_unique<vx::testing::UdpResponder>(
      [](const std::string& d) -> std::optional<std::string> { return d; });
  ss_ = vx::testing::ProxyPeer::Shadowsocks("aes-256-gcm", kPassword);
  ASSERT_TRUE(ss_) << ss_.error;
  socks_ = vx::testing::ProxyPeer::Microsocks();
  ASSERT_TRUE(socks_) << socks_.error;
  // The engine asks it for the loopback port that answers the outside
  // destination.
  http_ = vx::testing::ProxyPeer::Tinyproxy({echo_.port(), target_->https_port()});
  // Started after target_, whose port it is given.
  ASSERT_TRUE(http_) << http_.error;

  auto started = devservice::Service::Start();
  ASSERT_TRUE(started.ok()) << started.error().text();
  service_ = std::move(*started);
  service_->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
  service_->SetDefault("/log/funnel", devservice::ScriptedAnswer::Status(503));
  clash_api_ = StrCat("127.0.0.1:", vx::testing::FreeLoopbackPort());
  ASSERT_FALSE(service_->model().SetConfigDocument(
      StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
             R"("auto_route":true}],"outbounds":[)",
             R"({"type":"selector","tag":"proxy","outbounds":["ss","s5","http"]},)",
             R"({"type":"shadowsocks","tag":"ss","server":"192.0.2.41","server_port":8388,)",
             R"("method":"aes-256-gcm","password":")", kPassword, R"("},)",
             R"({"type":"socks","tag":"s5","server":"192.0.2.21","server_port":1080},)",
             R"({"type":"http","tag":"http","server":"192.0.2.31","server_port":8888},)",
             R"({"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)",
             R"("experimental":{"clash_api":{"external_controller":")", clash_api_, R"("}}})")));
  DeclareOutside();
}

// Only reads the ports of running servers, so it can be repeated on a new machine without
// restarting them.
void World::DeclareOutside() const {
  vx::testing::DeclareOutsideUdp("216.239.35.0", 123, time_->port());
  vx::testing::DeclareOutsideTcp("192.0.2.43", 443, target_->https_port(), "connectivity.example");
  // Lets TLS clients on the machine verify the connectivity target's certificate.
  ASSERT_EQ(win::sim::TrustRootCertificate(target_->ca_pem()), 0u);
  vx::testing::DeclareOutsideTcp("192.0.2.41", 8388, ss_->port());
  // Shadowsocks carries UDP on the same port number as TCP, so it needs both entries; the SOCKS
  // and HTTP members are declared for TCP alone.
  vx::testing::DeclareOutsideUdp("192.0.2.41", 8388, ss_->port());
  vx::testing::DeclareOutsideTcp("192.0.2.21", 1080, socks_->port());
  vx::testing::DeclareOutsideTcp("192.0.2.31", 8888, http_->port());
  vx::testing::DeclareOutsideTcp(kOutsideHost, kOutsideTcpPort, echo_.port());
  vx::testing::DeclareOutsideUdp(kOutsideHost, kOutsideUdpPort, udp_echo_->port());
}

}  // namespace vx::wifi::e2e
