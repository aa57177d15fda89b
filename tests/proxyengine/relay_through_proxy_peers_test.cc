// Flows from the machine's applications through the TUN and each outbound
// to real proxy servers on loopback (microsocks, tinyproxy, ss-server):
// streams of several MiB arrive whole both ways and are counted, the time
// probe's datagrams come back where the member carries UDP and are lost
// where it cannot, the selector's switch moves only new flows, a peer
// that dies ends only its own flows, and delay tests pass through every
// live member and fail with the words their causes are sorted by.
#include <gtest/gtest.h>

#include <thread>

#include "devservice/connectivity_target.h"
#include "devservice/time_server.h"
#include "failover/probe_failure.h"
#include "proxyengine/delay_test.h"
#include "proxyengine/engine_machine.h"
#include "proxyengine/instance.h"
#include "proxyengine/socks_udp_peer.h"
#include "support/loopback_services.h"
#include "support/proxy_peers.h"
#include "support/sim_machine.h"
#include "win/sim/certificates/certificates_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sockets/socket_helpers.h"

namespace vx::proxyengine {
namespace {

using vx::testing::ProxyPeer;
using win::testing::Endpoint;
using win::testing::NewSocket;
using win::testing::ReceiveAll;
using win::testing::SendAll;
using win::testing::Socket;

constexpr const char* kPassword = "correct horse";

std::string Member(const std::string& type, const std::string& tag, const std::string& server,
                   std::uint16_t port, const std::string& extra = "") {
  return R"({"type": ")" + type + R"(", "tag": ")" + tag + R"(", "server": ")" + server +
         R"(", "server_port": )" + std::to_string(port) + extra + "}";
}

// A time request as the driver's probe sends it: mode 3, a transmit time.
std::string TimeRequest() {
  std::string r(48, '\0');
  r[0] = 0x1B;
  for (int i = 40; i < 48; ++i) r[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return r;
}

class RelayThroughProxyPeersTest : public vx::testing::SimMachineTest {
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
    socks_auth_ = ProxyPeer::Microsocks("user", kPassword);
    ASSERT_TRUE(socks_auth_) << socks_auth_.error;
    const std::vector<std::uint16_t> connect_ports = {echo_.port(), target_->http_port(),
                                                      target_->https_port()};
    http_ = ProxyPeer::Tinyproxy(connect_ports);
    ASSERT_TRUE(http_) << http_.error;
    http_auth_ = ProxyPeer::Tinyproxy(connect_ports, "user", "secret");
    ASSERT_TRUE(http_auth_) << http_auth_.error;
    for (const char* method : {"aes-256-gcm", "aes-128-gcm", "chacha20-ietf-poly1305"}) {
      ss_.push_back(ProxyPeer::Shadowsocks(method, kPassword));
      ASSERT_TRUE(ss_.back()) << ss_.back().error;
    }

    testing::MakeLaptopMachine();
    testing::DeclareOutsideTcp("198.51.100.10", 80, echo_.port());
    testing::DeclareOutsideUdp("216.239.35.0", 123, time_->port());
    testing::DeclareOutsideTcp("192.0.2.43", 80, target_->http_port(), "connectivity.example");
    testing::DeclareOutsideTcp("192.0.2.43", 443, target_->https_port());
    testing::DeclareOutsideTcp("192.0.2.44", 443, target_->https_port(), "other.example");
    ASSERT_EQ(win::sim::TrustRootCertificate(target_->ca_pem()), 0u);
    testing::DeclareOutsideTcp("192.0.2.21", 1080, socks_->port());
    testing::DeclareOutsideTcp("192.0.2.22", 1080, socks_auth_->port());
    testing::DeclareOutsideTcp("192.0.2.24", 1080, socks_udp_.port());
    testing::DeclareOutsideTcp("192.0.2.31", 3128, http_->port());
    testing::DeclareOutsideTcp("192.0.2.32", 3128, http_auth_->port());
    const char* ss_addresses[] = {"192.0.2.41", "192.0.2.42", "192.0.2.45"};
    for (std::size_t i = 0; i < ss_.size(); ++i) {
      // The first is known by name: server names resolve on the machine.
      testing::DeclareOutsideTcp(ss_addresses[i], 8388, ss_[i]->port(), i == 0 ? "ss.example" : "");
      testing::DeclareOutsideUdp(ss_addresses[i], 8388, ss_[i]->port());
    }
    // A member whose server is not there (it listened once).
    auto gone = ProxyPeer::Microsocks();
    ASSERT_TRUE(gone) << gone.error;
    testing::DeclareOutsideTcp("192.0.2.23", 1080, gone->port());
    gone->Stop();

    const std::string pass = std::string(R"(, "password": ")") + kPassword + R"(")";
    const std::string members[] = {
        R"({"type": "direct", "tag": "direct"})",
        Member("socks", "socks", "192.0.2.21", 1080),
        Member("socks", "socks-auth", "192.0.2.22", 1080, R"(, "username": "user")" + pass),
        Member("socks", "socks-wrong-password", "192.0.2.22", 1080,
               R"(, "username": "user", "password": "wrong")"),
        Member("socks", "socks-stopped", "192.0.2.23", 1080),
        Member("socks", "socks-udp", "192.0.2.24", 1080),
        Member("http", "http", "192.0.2.31", 3128),
        Member("http", "http-auth", "192.0.2.32", 3128,
               R"(, "username": "user", "password": "secret")"),
        Member("shadowsocks", "ss", "ss.example", 8388, R"(, "method": "aes-256-gcm")" + pass),
        Member("shadowsocks", "ss-128", "192.0.2.42", 8388, R"(, "method": "aes-128-gcm")" + pass),
        Member("shadowsocks", "ss-chacha", "192.0.2.45", 8388,
               R"(, "method": "chacha20-ietf-poly1305")" + pass),
    };
    std::string list, outbounds;
    for (const std::string& m : members) {
      const std::size_t at = m.find(R"("tag": ")") + 8;
      list += (list.empty() ? "\"" : ", \"") + m.substr(at, m.find('"', at) - at) + "\"";
      outbounds += ",\n" + m;
    }
    auto options = ParseOptions(R"({
      "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                    "auto_route": true}],
      "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": [)" +
                                list + "]}" + outbounds + R"(],
      "route": {"final": "proxy"}})");
    ASSERT_TRUE(options.ok()) << options.error().text();
    auto instance = Instance::Create(*options);
    ASSERT_TRUE(instance.ok()) << instance.error().text();
    instance_ = std::move(*instance);
    Error err = instance_->Start();
    ASSERT_FALSE(err) << err.text();
    selector_ = dynamic_cast<SelectorOutbound*>(instance_->FindOutbound("proxy"));
    ASSERT_NE(selector_, nullptr);
  }

  void TearDown() override {
    if (instance_) {
      EXPECT_FALSE(instance_->Close());
    }
  }

  // Waits (bounded) until the totals read `up` and `down`: the relays count
  // the last bytes just after they handed them over.
  void ExpectTotals(std::int64_t up, std::int64_t down) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto& t = instance_->totals();
    while ((t.upload.load() != up || t.download.load() != down) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(t.upload.load(), up);
    EXPECT_EQ(t.download.load(), down);
  }

  // A connection of an application to the echo service, through the TUN.
  Socket ConnectEcho() {
    Socket s = NewSocket(win::SOCK_STREAM);
    EXPECT_EQ(win::connect(s.get(), Endpoint({198, 51, 100, 10}, 80)), 0u);
    return s;
  }

  // One exchange on an open connection: `text` sent, its echo read.
  static std::string Exchange(const Socket& s, const std::string& text) {
    if (SendAll(s.get(), text) != 0) return "<send failed>";
    return ReceiveAll(s.get(), text.size()).first;
  }

  vx::testing::TcpEcho echo_;
  std::unique_ptr<devservice::TimeServer> time_;
  std::unique_ptr<devservice::ConnectivityTarget> target_;
  ProxyPeer::Started socks_, socks_auth_, http_, http_auth_;
  testing::SocksUdpPeer socks_udp_;
  std::vector<ProxyPeer::Started> ss_;
  std::unique_ptr<Instance> instance_;
  SelectorOutbound* selector_ = nullptr;
};

TEST_F(RelayThroughProxyPeersTest, StreamsArriveWholeThroughEachMemberAndAreCounted) {
  const std::string payload = win::testing::Pattern(6 << 20, 7);
  std::int64_t moved = 0;
  for (const char* member :
       {"direct", "socks", "socks-auth", "http", "http-auth", "ss", "ss-128", "ss-chacha"}) {
    SCOPED_TRACE(member);
    ASSERT_TRUE(selector_->Select(member));
    Socket s = ConnectEcho();
    // No half-close: these peers end the whole connection at the first
    // end of a stream they see.
    std::jthread sender([&] { EXPECT_EQ(SendAll(s.get(), payload), 0u); });
    auto [echoed, err] = ReceiveAll(s.get(), payload.size());
    sender.join();
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(echoed.size(), payload.size());
    EXPECT_TRUE(echoed == payload);
    moved += static_cast<std::int64_t>(payload.size());
    ExpectTotals(moved, moved);
  }
}

TEST_F(RelayThroughProxyPeersTest, TheTimeProbeComesBackOnlyWhereTheMemberCarriesUdp) {
  struct Case {
    const char* member;
    bool answered;
  };
  const Case cases[] = {
      {"direct", true},    {"ss", true},    {"ss-128", true},
      {"ss-chacha", true}, {"http", false}, {"socks", false},  // microsocks refuses UDP ASSOCIATE
  };
  const std::string request = TimeRequest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    ASSERT_TRUE(selector_->Select(c.member));
    const std::int64_t up = instance_->totals().upload.load();
    const std::int64_t down = instance_->totals().download.load();
    const int received = time_->received();
    Socket udp = NewSocket(win::SOCK_DGRAM);
    ASSERT_EQ(win::connect(udp.get(), Endpoint({216, 239, 35, 0}, 123)), 0u);
    // Patient when an answer is due; silence needs only a moment to show.
    ASSERT_EQ(win::testing::SetReceiveTimeout(udp, c.answered ? 20'000 : 300), 0u);
    ASSERT_EQ(SendAll(udp.get(), request), 0u);
    auto [reply, err] = win::testing::ReceiveDatagram(udp.get());
    if (c.answered) {
      ASSERT_EQ(err, 0u);
      ASSERT_EQ(reply.size(), 48u);
      EXPECT_EQ(reply[0] & 7, 4);                             // a server's answer
      EXPECT_EQ(reply.substr(24, 8), request.substr(40, 8));  // to this request
      EXPECT_EQ(time_->received(), received + 1);
      ExpectTotals(up + 48, down + 48);
    } else {
      EXPECT_EQ(err, static_cast<win::DWORD>(win::WSAETIMEDOUT));
      EXPECT_EQ(time_->received(), received);
    }
  }
}

TEST_F(RelayThroughProxyPeersTest, ASwitchMovesNewFlowsAndADeadPeerEndsOnlyItsOwn) {
  ASSERT_TRUE(selector_->Select("socks"));
  Socket old_flow = ConnectEcho();
  EXPECT_EQ(Exchange(old_flow, "first"), "first");
  ASSERT_TRUE(selector_->Select("http"));
  Socket new_flow = ConnectEcho();
  EXPECT_EQ(Exchange(new_flow, "second"), "second");
  // The old flow stays on the member it began on.
  EXPECT_EQ(Exchange(old_flow, "third"), "third");

  socks_->Stop();
  win::testing::SetReceiveTimeout(old_flow, 20'000);
  auto [rest, err] = ReceiveAll(old_flow.get());
  EXPECT_TRUE(rest.empty());
  EXPECT_NE(err, static_cast<win::DWORD>(win::WSAETIMEDOUT)) << "the old flow did not end";
  // The new member's flows and the engine carry on.
  EXPECT_EQ(Exchange(new_flow, "fourth"), "fourth");
  Socket later = ConnectEcho();
  EXPECT_EQ(Exchange(later, "fifth"), "fifth");
  EXPECT_GE(
      MeasureDelay(*selector_, "http://connectivity.example/generate_204", std::chrono::seconds(10))
          .delay_ms,
      1);
}

TEST_F(RelayThroughProxyPeersTest, DelayTestsPassThroughEveryLiveMemberAndAreNotCounted) {
  for (const char* member :
       {"direct", "socks", "socks-auth", "http", "http-auth", "ss", "ss-128", "ss-chacha"}) {
    for (const char* url : {"http://connectivity.example/generate_204",
                            "https://connectivity.example/generate_204"}) {
      SCOPED_TRACE(std::string(member) + " " + url);
      DelayResult r = MeasureDelay(*instance_->FindOutbound(member), url, std::chrono::seconds(10));
      EXPECT_FALSE(r.timed_out);
      EXPECT_FALSE(r.error) << r.error.text();
      EXPECT_GE(r.delay_ms, 1);
    }
  }
  EXPECT_EQ(target_->answered(), 16);
  EXPECT_EQ(instance_->totals().upload.load(), 0);
  EXPECT_EQ(instance_->totals().download.load(), 0);
}

TEST_F(RelayThroughProxyPeersTest, DelayTestFailuresSayWhatWentWrong) {
  struct Case {
    const char* member;
    const char* url;
    const char* begins;  // the message's start
    const char* holds;   // words the message must hold ("" none)
    const char* sorted;  // the class node selection gives the message
  };
  const Case cases[] = {
      // The peer is gone: its refusal.
      {"socks-stopped", "http://connectivity.example/generate_204",
       "dial tcp 192.0.2.23:1080: ", "refused", "proxy_return"},
      {"socks-wrong-password", "http://connectivity.example/generate_204",
       "socks5 connect 127.0.0.1:", "authentication failed", "proxy_return"},
      {"ss", "https://other.example/generate_204", "tls handshake: x509: ", "", "tls"},
      {"http", "https://other.example/generate_204", "tls handshake: x509: ", "", "tls"},
      {"http", "http://nowhere.example/generate_204", "dns lookup nowhere.example: no such host",
       "", "dns"},
      {"socks", "http://nowhere.example/generate_204", "dns lookup nowhere.example: no such host",
       "", "dns"},
      // Outside the table: refused here, before any peer is asked.
      {"socks", "http://198.51.100.99/", "tcp 198.51.100.99:80: ", "", "proxy_return"},
      {"ss", "http://198.51.100.99/", "tcp 198.51.100.99:80: ", "", "proxy_return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.url);
    DelayResult r =
        MeasureDelay(*instance_->FindOutbound(c.member), c.url, std::chrono::seconds(10));
    EXPECT_FALSE(r.timed_out);
    const std::string text = r.error.text();
    EXPECT_TRUE(text.starts_with(c.begins)) << text;
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
    EXPECT_EQ(failover::ClassifyProbeResponse(text), c.sorted) << text;
  }
  const auto unanswered = win::sim::UnansweredOutside();
  EXPECT_NE(std::find(unanswered.begin(), unanswered.end(), "tcp 198.51.100.99:80"),
            unanswered.end());
  EXPECT_EQ(target_->answered(), 0);
}

}  // namespace
}  // namespace vx::proxyengine
