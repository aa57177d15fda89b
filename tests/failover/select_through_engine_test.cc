// Selection against the real engine and real proxy peers: delay tests go
// through the engine's local API to a 204 target, the time probe through
// the TUN to the time server. Members that cannot carry UDP pass the delay
// test and fail the probe; a shadowsocks member passes both; when its peer
// dies, the third failed re-probe switches to another that works.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "devservice/connectivity_target.h"
#include "devservice/time_server.h"
#include "driven_clock.h"
#include "failover/manager.h"
#include "failover/node_identity.h"
#include "failover/probe_failure.h"
#include "proxyengine/instance.h"
#include "support/loopback_services.h"
#include "support/outside_table.h"
#include "support/proxy_peers.h"
#include "support/sim_machine.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::failover {
namespace {

using vx::testing::ProxyPeer;

// Starts real proxy peers, a time server and an HTTPS target on loopback, then maps outside
// addresses to their ports on a simulated machine. The engine is configured with those outside
// addresses and runs a TUN and a selector; the manager reaches it through its local API. A test
// calls StartEngine before MakeManager, because the first picks the API address that the second
// uses. The second test also drives the periodic loop, changing which peers are up between the
// first selection and the re-probes.
constexpr const char* kPassword = "correct horse";

class SelectThroughEngineTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // The services come up before anything is declared, because the declarations need the ports
    // they were given.
    auto time = devservice::TimeServer::Start();
    ASSERT_TRUE(time.ok()) << time.error().text();
    time_ = std::move(*time);
    auto target = devservice::ConnectivityTarget::Start();
    ASSERT_TRUE(target.ok()) << target.error().text();
    target_ = std::move(*target);
    socks_ = ProxyPeer::Microsocks();
    ASSERT_TRUE(socks_) << socks_.error;
    http_ = ProxyPeer::Tinyproxy({target_->https_port()});
    ASSERT_TRUE(http_) << http_.error;

    win::sim::MakeLaptop();
    vx::testing::DeclareOutsideUdp("216.239.35.0", 123, time_->port());
    vx::testing::DeclareOutsideTcp("192.0.2.43", 443, target_->https_port(),
                                   "connectivity.example");
    // Delay tests use HTTPS, so the target's own root must be trusted or its certificate would be
    // rejected.
    ASSERT_EQ(win::sim::TrustRootCertificate(target_->ca_pem()), 0u);
    // These two addresses and ports must match the socks and http outbounds that StartEngine
    // writes.
    vx::testing::DeclareOutsideTcp("192.0.2.21", 1080, socks_->port());
    vx::testing::DeclareOutsideTcp("192.0.2.31", 3128, http_->port());
  }

  void TearDown() override {
    // Null when a test or the setup stopped before the engine was created.
    if (engine_) {
      EXPECT_FALSE(engine_->Close());
    }
  }

  // A shadowsocks server at `address`:8388, TCP and UDP.
  static void DeclareShadowsocks(const std::string& address, std::uint16_t loopback) {
    // Both protocols lead to the same loopback port: the delay test needs TCP, the time probe UDP.
    vx::testing::DeclareOutsideTcp(address, 8388, loopback);
    vx::testing::DeclareOutsideUdp(address, 8388, loopback);
  }

  // The engine with these members of "proxy" after socks and http.
  void StartEngine(const std::vector<std::string>& shadowsocks) {
    // Two strings grow side by side: the tags for the selector and the outbounds those tags name.
    // The tag comes from the position, so the first address becomes "ss1" and the second "ss2".
    std::string members = R"("socks", "http")";
    std::string outbounds =
        R"({"type": "socks", "tag": "socks", "server": "192.0.2.21", "server_port": 1080},
           {"type": "http", "tag": "http", "server": "192.0.2.31", "server_port": 3128})";
    for (std::size_t i = 0; i < shadowsocks.size(); ++i) {
      const std::string tag = "ss" + std::to_string(i + 1);
      members += R"(, ")" + tag + R"(")";
      outbounds += R"(, {"type": "shadowsocks", "tag": ")" + tag + R"(", "server": ")" +
                   shadowsocks[i] + R"(", "server_port": 8388, "method": "aes-256-gcm", )" +
                   R"("password": ")" + kPassword + R"("})";
    }
    api_ = "127.0.0.1:" + std::to_string(vx::testing::FreeLoopbackPort());
    // The final route is the selector, so what enters the TUN, the time probe included, leaves
    // through the member chosen at that moment.
    auto options = proxyengine::ParseOptions(R"({
      "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                    "auto_route": true}],
      "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": [)" +
                                             members + "]}, " + outbounds + R"(],
      "route": {"final": "proxy"},
      "experimental": {"clash_api": {"external_controller": ")" +
                                             api_ + R"("}}})");
    ASSERT_TRUE(options.ok()) << options.error().text();
    auto engine = proxyengine::Instance::Create(*options);
    ASSERT_TRUE(engine.ok()) << engine.error().text();
    engine_ = std::move(*engine);
    Error err = engine_->Start();
    ASSERT_FALSE(err) << err.text();
  }

  // The default leaves the manager on its own clock; a test passes a driven one to step through
  // the re-probes.
  std::unique_ptr<Manager> MakeManager(ManagerClock clock = {}) {
    // Patient, so that a loaded machine does not fail a passing probe; only
    // members that drop UDP wait it out.
    auto m = NewWithConfig(api_, "gen", {},
                           {.udp_timeout = std::chrono::seconds(4),
                            .delay_target = "https://connectivity.example/generate_204"},
                           std::move(clock));
    m->set_console([](std::string_view) {});
    return m;
  }

  EmitFunc Recorder() {
    return [this](ProbeEvent e) {
      // The periodic loop calls this from its own thread, so the list is guarded.
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    };
  }

  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  ProxyPeer::Started socks_, http_;
  std::string api_;
  std::unique_ptr<proxyengine::Instance> engine_;
  std::mutex mu_;
  std::vector<ProbeEvent> events_;
};

// Neither the socks nor the http peer carries UDP here, so both members answer the delay test and
// then run into the 4 s probe limit, about 8 s in all.
TEST_F(SelectThroughEngineTest, MembersWithoutUdpPassTheDelayTestAndFailTheProbe) {
  StartEngine({});
  auto m = MakeManager();
  auto chosen = m->SelectInitial(Context::Background(), nullptr, Recorder());
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text(),
            NoUsableNode().text() + ": UDP phase rejected 2 attempted HTTP-passing members");
  const auto* d = As<NoUsableNodeError>(chosen.error());
  ASSERT_NE(d, nullptr);
  for (const CandidateOutcome& c : d->candidates) {
    EXPECT_EQ(c.exec_state, kCompleted);
    EXPECT_EQ(c.failure_class, "udp_timeout");
  }
  // Nothing reached the time server, so the probes were lost on the way and not by a missing
  // reply. The target answered one delay test for each member.
  EXPECT_EQ(time_->received(), 0);
  EXPECT_EQ(target_->answered(), 2);
}

// "ss1" is the one member that works at first. Later its peer stops and the peer behind "ss2"
// starts, so the third failed re-probe has to move the selector there.
TEST_F(SelectThroughEngineTest, AShadowsocksMemberIsChosenAndReplacedWhenItsPeerDies) {
  auto first = ProxyPeer::Shadowsocks("aes-256-gcm", kPassword);
  ASSERT_TRUE(first) << first.error;
  DeclareShadowsocks("192.0.2.41", first->port());
  // The second is not up yet: its delay test fails in the first selection.
  auto idle = ProxyPeer::Microsocks();
  ASSERT_TRUE(idle) << idle.error;
  DeclareShadowsocks("192.0.2.42", idle->port());
  // Started just to obtain a port and then stopped, so "ss2" points to a port where its peer no
  // longer listens.
  idle->Stop();
  StartEngine({"192.0.2.41", "192.0.2.42"});

  testing::DrivenClock driven;
  auto m = MakeManager(driven.clock());
  auto chosen = m->SelectInitial(Context::Background(), nullptr, Recorder());
  ASSERT_TRUE(chosen.ok()) << chosen.error().text();
  // The rank is not checked: socks and http pass the delay test too and may come before "ss1",
  // depending on measured delays.
  EXPECT_EQ(chosen->node_hash, HashNodeTag("ss1"));
  EXPECT_GE(time_->received(), 1);

  // The second comes up, the first goes away.
  auto second = ProxyPeer::Shadowsocks("aes-256-gcm", kPassword);
  ASSERT_TRUE(second) << second.error;
  // Points the same outside address at the new peer, so the running engine needs no new
  // configuration.
  DeclareShadowsocks("192.0.2.42", second->port());
  first->Stop();
  {
    std::lock_guard lock(mu_);
    // The first selection's events must go, or its "node_selected" would stand at the head of the
    // steps checked below.
    events_.clear();
  }
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread run([&, run_ctx = ctx] { m->RunPeriodic(run_ctx, nullptr, Recorder()); });
  ASSERT_TRUE(driven.WaitAsleep(1));
  // Three ticks give the three failures in a row that start a selection, which runs within the
  // last one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(driven.Tick(std::chrono::seconds(60)));
  cancel();
  run.join();

  std::lock_guard lock(mu_);
  std::vector<std::string> steps;
  for (const ProbeEvent& e : events_) {
    if (e.step == "periodic_probe") {
      // The code shows that the re-probe already fails at its delay test, as the traffic of "ss1"
      // has no peer left.
      EXPECT_EQ(e.error_code, "http_failed");
      EXPECT_EQ(e.node_hash, HashNodeTag("ss1"));
    }
    // How many members are probed before "ss2" depends on the measured delays, so those events are
    // left out to keep the list fixed.
    if (e.step != "node_probe_http" && e.step != "node_probe_udp") steps.push_back(e.step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"periodic_probe", "periodic_probe", "periodic_probe",
                                             "failover_start", "node_selected", "switch_success"}));
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().new_node_hash, HashNodeTag("ss2"));
  EXPECT_EQ(events_.back().old_node_hash, HashNodeTag("ss1"));
  // Asks the engine itself, which shows that the switch took effect there and was not merely
  // reported by the manager.
  auto* selector = dynamic_cast<proxyengine::SelectorOutbound*>(engine_->FindOutbound("proxy"));
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->now()->tag(), "ss2");
}

}  // namespace
}  // namespace vx::failover
