// A DHCP server on a simulated PC (a hotspot adapter at 192.168.137.1/24,
// a LAN adapter, SharedAccess stopped) with scripted clients: each sends
// from 0.0.0.0:68 (or its leased address) on the hotspot interface, and
// the replies are read as the hotspot side saw them. Leases run on a
// driven clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "authority_fixture.h"
#include "base/strcat.h"
#include "wifi/dhcp/dhcp_server.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::wifi::testing {

inline constexpr unsigned kHotspotIndex = 21;
inline constexpr unsigned kLanIndex = 7;

// A clock that moves only when told.
class DrivenClock {
 public:
  SteadyTime Now() const {
    std::lock_guard lk(mu_);
    return now_;
  }
  void Advance(SteadyDuration d) {
    std::lock_guard lk(mu_);
    now_ += d;
  }

 private:
  mutable std::mutex mu_;
  SteadyTime now_ = SteadyTime() + std::chrono::hours(1000);
};

// A scripted client: its MAC, and the messages it sends.
struct Client {
  std::array<std::uint8_t, 6> mac;
  std::uint32_t xid = 1;

  static Client Numbered(int n) {
    return {{0x0a, 0x1b, 0x2c, static_cast<std::uint8_t>(n >> 16),
             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
            static_cast<std::uint32_t>(0x1000 + n)};
  }
  std::string MacText() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : mac) {
      if (!out.empty()) out.push_back(':');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
    return out;
  }
  Dhcpv4Message Message(DhcpMessageType type) const {
    Dhcpv4Message m;
    m.op = kBootRequest;
    m.htype = 1;
    m.hlen = 6;
    m.xid = xid;
    std::copy(mac.begin(), mac.end(), m.chaddr.begin());
    m.SetOption(dhcp_option::kMessageType, {static_cast<std::uint8_t>(type)});
    return m;
  }
  Dhcpv4Message Request(std::optional<Ipv4Bytes> requested,
                        std::optional<Ipv4Bytes> server = Ipv4Bytes{192, 168, 137, 1}) const {
    Dhcpv4Message m = Message(DhcpMessageType::kRequest);
    if (requested)
      m.SetOption(dhcp_option::kRequestedIpAddress, {requested->begin(), requested->end()});
    if (server) m.SetOption(dhcp_option::kServerIdentifier, {server->begin(), server->end()});
    return m;
  }
  // A DECLINE or RELEASE with `server` as its server identifier (none: no
  // option 54).
  Dhcpv4Message Leaving(DhcpMessageType type,
                        std::optional<std::vector<std::uint8_t>> server = std::vector<std::uint8_t>{
                            192, 168, 137, 1}) const {
    Dhcpv4Message m = Message(type);
    if (server) m.SetOption(dhcp_option::kServerIdentifier, *server);
    return m;
  }
};

// A reply as the hotspot side saw it.
struct Reply {
  std::string destination;
  std::uint16_t destination_port = 0;
  std::string source;
  Dhcpv4Message message;
  std::uint8_t type() const { return message.MessageType().value_or(0); }
  std::string yiaddr() const { return IpAddress::V4(message.yiaddr).ToString(); }
};

class DhcpServerTest : public AuthorityTest {
 protected:
  void SetUp() override {
    win::sim::AddAdapter({.friendly_name = "Local Area Connection* 2",
                          .index = kHotspotIndex,
                          .addresses = {{.address = "192.168.137.1"}}});
    win::sim::AddAdapter(
        {.friendly_name = "Ethernet", .index = kLanIndex, .addresses = {{.address = "10.77.0.1"}}});
    DeclareSharedAccess(win::SERVICE_STOPPED);
    (void)win::sim::TakeSentDatagrams();
  }

  DhcpServerOptions Options(int workers = 1) {
    DhcpServerOptions o{.limits = kPatient, .clock = [this] { return clock_.Now(); }};
    o.serve.workers = workers;
    return o;
  }
  ActiveSharingCheck Sharing() {
    return [this](const Context&) -> Result<bool> {
      std::lock_guard lk(sharing_mu_);
      return sharing_;
    };
  }
  void SetSharing(Result<bool> r) {
    std::lock_guard lk(sharing_mu_);
    sharing_ = std::move(r);
  }
  std::unique_ptr<DhcpServer> Make(int workers = 1) {
    return std::make_unique<DhcpServer>(Sharing(), Options(workers));
  }
  static NetworkStep Ok() {
    return [](const Context&) { return Error(); };
  }

  // Preflight, start and ready: the server answers.
  void Ready(DhcpServer& server) {
    Error err = server.PreflightContext(Context::Background());
    ASSERT_FALSE(err) << err.text();
    ASSERT_FALSE(err = server.Start(kHotspotIndex)) << err.text();
    ASSERT_FALSE(err = server.FinalizeReady(Context::Background(), Ok())) << err.text();
  }

  // A datagram from the client on the hotspot (from `source`, to `to`).
  void Send(const Dhcpv4Message& m, const std::string& source = "0.0.0.0",
            const std::string& to = "255.255.255.255", unsigned interface = kHotspotIndex) {
    const std::vector<std::uint8_t> bytes = SerializeDhcpv4(m);
    ASSERT_TRUE(win::sim::DeliverDatagram({.source = source,
                                           .source_port = 68,
                                           .destination = to,
                                           .interface_index = interface,
                                           .bytes = std::string(bytes.begin(), bytes.end())}));
  }
  std::optional<Reply> Next(std::chrono::milliseconds limit = 10s) {
    auto d = win::sim::TakeSentDatagram(limit);
    if (!d) return std::nullopt;
    auto m = ParseDhcpv4(
        std::span(reinterpret_cast<const std::uint8_t*>(d->bytes.data()), d->bytes.size()));
    EXPECT_TRUE(m.ok()) << m.error().text();
    EXPECT_EQ(d->interface_index, kHotspotIndex);
    if (!m.ok()) return std::nullopt;
    return Reply{d->destination, d->destination_port, d->source, std::move(*m)};
  }
  // Sends and waits for the one reply.
  std::optional<Reply> Exchange(const Dhcpv4Message& m, const std::string& source = "0.0.0.0",
                                const std::string& to = "255.255.255.255") {
    Send(m, source, to);
    return Next();
  }
  // Nothing was answered to what was sent before: with one worker the
  // requests are handled in order, so a marker's answer comes after any.
  void ExpectNoReplyBefore(const Client& marker) {
    Send(marker.Message(DhcpMessageType::kDiscover));
    auto r = Next();
    ASSERT_TRUE(r.has_value()) << "the marker was not answered";
    EXPECT_EQ(r->message.xid, marker.xid) << "something else was answered first";
  }
  // A client's whole exchange: its address.
  std::string JoinClient(const Client& c) {
    auto offer = Exchange(c.Message(DhcpMessageType::kDiscover));
    if (!offer) return "no offer";
    auto ack = Exchange(c.Request(offer->message.yiaddr));
    if (!ack) return "no ack";
    if (ack->type() != static_cast<std::uint8_t>(DhcpMessageType::kAck)) return "not acked";
    return ack->yiaddr();
  }

  // Waits until the server has handled `n` requests in all.
  void AwaitHandled(DhcpServer& server, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.RequestsHandled() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(server.RequestsHandled(), n);
  }

  DrivenClock clock_;
  std::mutex sharing_mu_;
  Result<bool> sharing_ = false;
};

}  // namespace vx::wifi::testing
