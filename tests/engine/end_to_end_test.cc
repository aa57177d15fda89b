// A whole connect against the development service, the embedded proxy
// engine with its real node selection, real proxy peers and the simulated
// machine: the selection passes a shadowsocks member only once its time
// probe went through the TUN, and traffic through that member is reported
// once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dataplane_fixture.h"
#include "devservice/connectivity_target.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "devservice/time_server.h"
#include "support/outside_table.h"
#include "support/proxy_peers.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sockets/socket_helpers.h"

namespace vx::engine {
namespace {

using devservice::ScriptedAnswer;
using vx::testing::ProxyPeer;

constexpr const char* kPassword = "correct horse";

class EndToEndTest : public EngineTest {
 protected:
  void SetUp() override {
    auto time = devservice::TimeServer::Start();
    ASSERT_TRUE(time.ok()) << time.error().text();
    time_ = std::move(*time);
    auto target = devservice::ConnectivityTarget::Start();
    ASSERT_TRUE(target.ok()) << target.error().text();
    target_ = std::move(*target);
    socks_ = ProxyPeer::Microsocks();
    ASSERT_TRUE(socks_) << socks_.error;
    ss_ = ProxyPeer::Shadowsocks("aes-256-gcm", kPassword);
    ASSERT_TRUE(ss_) << ss_.error;

    win::sim::MakeLaptop();
    vx::testing::DeclareOutsideUdp("216.239.35.0", 123, time_->port());
    vx::testing::DeclareOutsideTcp("192.0.2.43", 443, target_->https_port(),
                                   "connectivity.example");
    ASSERT_EQ(win::sim::TrustRootCertificate(target_->ca_pem()), 0u);
    vx::testing::DeclareOutsideTcp("192.0.2.21", 1080, socks_->port());
    vx::testing::DeclareOutsideTcp("192.0.2.41", 8388, ss_->port());
    vx::testing::DeclareOutsideUdp("192.0.2.41", 8388, ss_->port());
    vx::testing::DeclareOutsideTcp("198.51.100.10", 80, echo_.port());

    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    service_->SetDefault("/log/engine", ScriptedAnswer::Status(503));
    api_ = StrCat("127.0.0.1:", testing::FreeLoopbackPort());
    ASSERT_FALSE(service_->model().SetConfigDocument(
        StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
               R"("auto_route":true}],"outbounds":[)",
               R"({"type":"selector","tag":"proxy","outbounds":["s5","ss"]},)",
               R"({"type":"socks","tag":"s5","server":"192.0.2.21","server_port":1080},)",
               R"({"type":"shadowsocks","tag":"ss","server":"192.0.2.41","server_port":8388,)",
               R"("method":"aes-256-gcm","password":")", kPassword, R"("},)",
               R"({"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)",
               R"("experimental":{"clash_api":{"external_controller":")", api_, R"("}}})")));
  }

  Options EndToEndOptions() {
    Options o = TestOptions(service_->base_url());
    o.clash_api = api_;
    // The time probe waits its whole limit only for the member that drops
    // UDP.
    o.failover.udp_timeout = std::chrono::milliseconds(1500);
    o.failover.delay_target = "https://connectivity.example/generate_204";
    return o;
  }

  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  ProxyPeer::Started socks_, ss_;
  testing::TcpEcho echo_;
  std::unique_ptr<devservice::Service> service_;
  std::string api_;
};

TEST_F(EndToEndTest, ConnectsThroughTheShadowsocksMemberAndReportsItsTrafficOnce) {
  auto engine = Make(EndToEndOptions());
  Error err = engine->Up();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(engine->Status().state, kStateConnected);
  EXPECT_EQ(engine->Status().node, HashNodeTag("ss"));
  EXPECT_GE(time_->received(), 1);  // the probe went through the TUN and the peer
  auto ready = EventsOf(*engine, "engine_ready");
  ASSERT_EQ(ready.size(), 1u);
  // Both members pass the delay test; the rank is the shadowsocks
  // member's place in their delay order.
  EXPECT_GE(ready[0].extra["rank"].get<int>(), 1);
  auto udp = EventsOf(*engine, "node_probe_udp");
  EXPECT_FALSE(udp.empty());
  EXPECT_TRUE(console_.Has(
      "[engine] 已连接 schema_version=1 selector_rank=" + ready[0].extra["rank"].dump() + "\n"));

  const std::string payload = win::testing::Pattern(128 << 10);
  {
    win::testing::Socket tcp = win::testing::NewSocket(win::SOCK_STREAM);
    ASSERT_EQ(win::connect(tcp.get(), win::testing::Endpoint({198, 51, 100, 10}, 80)), 0u);
    ASSERT_EQ(win::testing::SetReceiveTimeout(tcp, 30'000), 0u);
    // No half-close: the shadowsocks peer ends both directions on it.
    std::jthread sender([&] { EXPECT_EQ(win::testing::SendAll(tcp.get(), payload), 0u); });
    auto [echoed, recv_err] = win::testing::ReceiveAll(tcp.get(), payload.size());
    EXPECT_EQ(recv_err, 0u);
    EXPECT_TRUE(echoed == payload);
  }
  EXPECT_EQ(echo_.accepted(), 1);
  const auto until = SteadyClock::now() + std::chrono::seconds(30);
  const int64_t moved = 2 * static_cast<int64_t>(payload.size());
  while (engine->Status().up + engine->Status().down < moved && SteadyClock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(winnet::FindAdapter("vudud").ok());

  int64_t reported = 0;
  for (const auto& entry : service_->model().Ledger()) {
    reported += entry.bytes;
    EXPECT_EQ(entry.repeats, 0);
  }
  // The probes of the selection went before the baseline.
  EXPECT_EQ(reported, moved);
}

}  // namespace
}  // namespace vx::engine
