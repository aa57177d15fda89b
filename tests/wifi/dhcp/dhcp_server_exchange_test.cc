// What the server answers scripted clients on the hotspot: the addresses it
// hands out and keeps, OFFER, ACK and NAK, the reply address, the device
// callbacks, and what it ignores.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace vx::wifi::testing {
namespace {

// Sends scripted client messages to a running server and checks the replies, the lease table and
// the device callbacks. Requests are handled on the server's own threads, so a test either waits
// for a reply or calls AwaitHandled with the running total of messages sent to that server.
// Silence is shown with a marker: another client's DISCOVER goes out afterwards, and its offer
// must be the first reply to arrive. The callbacks append to one locked list, which a test takes
// and compares in order. A server answers only after Ready, or after the preflight, start and
// finalize steps that one test runs by hand.
constexpr auto kDiscover = DhcpMessageType::kDiscover;
constexpr auto kOfferType = static_cast<std::uint8_t>(DhcpMessageType::kOffer);
constexpr auto kAckType = static_cast<std::uint8_t>(DhcpMessageType::kAck);
constexpr auto kNakType = static_cast<std::uint8_t>(DhcpMessageType::kNak);

Ipv4Bytes Pool(std::uint8_t octet) { return {192, 168, 137, octet}; }

// Records the callbacks of the server made in SetUp. A test that puts another server in server_
// gets no events from it, as the callbacks are set on the first one alone.
class DhcpServerExchangeTest : public DhcpServerTest {
 protected:
  void SetUp() override {
    DhcpServerTest::SetUp();
    server_ = Make();
    server_->callbacks().SetOnDiscover([this](const std::string& mac) {
      std::lock_guard lk(events_mu_);
      events_.push_back("discover " + mac);
    });
    server_->callbacks().SetOnAck([this](const std::string& mac, bool first) {
      std::lock_guard lk(events_mu_);
      events_.push_back(StrCat("ack ", mac, first ? " first" : " again"));
    });
    server_->callbacks().SetOnRelease([this](const std::string& mac) {
      std::lock_guard lk(events_mu_);
      events_.push_back("release " + mac);
    });
  }
  void TearDown() override {
    // Close must succeed on a server that was never started and on one a test has already closed,
    // since both reach this line.
    EXPECT_FALSE(server_->Close());
    DhcpServerTest::TearDown();
  }
  // Takes the events and leaves the list empty, so a second call returns only what came in
  // between. Wait with AwaitHandled first when the last event may still be on its way.
  std::vector<std::string> Events() {
    std::lock_guard lk(events_mu_);
    return std::exchange(events_, {});
  }

  std::unique_ptr<DhcpServer> server_;
  std::mutex events_mu_;
  std::vector<std::string> events_;
};

TEST_F(DhcpServerExchangeTest, NothingBeforeReadyIsAnsweredOrChangesAnything) {
  ASSERT_FALSE(server_->PreflightContext(Context::Background()));
  ASSERT_FALSE(server_->Start(kHotspotIndex));
  const Client c = Client::Numbered(1);
  Send(c.Message(kDiscover));
  Send(c.Request(Pool(100)));
  Send(c.Leaving(DhcpMessageType::kDecline));
  Send(c.Leaving(DhcpMessageType::kRelease));
  // All four must be handled before the server is made ready; one still queued could be answered
  // afterwards and fail the test for the wrong reason.
  AwaitHandled(*server_, 4);
  ASSERT_FALSE(server_->FinalizeReady(Context::Background(), Ok()));
  ExpectNoReplyBefore(Client::Numbered(2));
  EXPECT_FALSE(server_->LeaseOf(c.MacText()).has_value());
  // The marker's DISCOVER is the sole event, so the early one was not even reported as a device.
  EXPECT_EQ(Events(), std::vector<std::string>{"discover " + Client::Numbered(2).MacText()});
}

TEST_F(DhcpServerExchangeTest, AddressesGoLowestFirstAndComeBackOnRelease) {
  Ready(*server_);
  const Client a = Client::Numbered(1), b = Client::Numbered(2), c = Client::Numbered(3);
  EXPECT_EQ(JoinClient(a), "192.168.137.100");
  EXPECT_EQ(JoinClient(b), "192.168.137.101");
  Send(a.Leaving(DhcpMessageType::kRelease));
  // The freed .100 goes out before the untouched .102, because the lowest free address wins over
  // one never used.
  EXPECT_EQ(JoinClient(c), "192.168.137.100");
  // Three joins of two messages each and one release make seven.
  AwaitHandled(*server_, 7);  // the last onAck runs after its ACK left
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"discover " + a.MacText(), "ack " + a.MacText() + " first",
                                      "discover " + b.MacText(), "ack " + b.MacText() + " first",
                                      "release " + a.MacText(), "discover " + c.MacText(),
                                      "ack " + c.MacText() + " first"}));
}

TEST_F(DhcpServerExchangeTest, ADiscoverKeepsTheClientsAddressWhateverItAsksFor) {
  Ready(*server_);
  const Client a = Client::Numbered(1);
  auto first = Exchange(a.Message(kDiscover));
  ASSERT_TRUE(first.has_value());
  Dhcpv4Message asking = a.Message(kDiscover);
  // .150 is free at this point, so the unchanged answer comes from the client's existing offer and
  // not from a conflict.
  asking.SetOption(dhcp_option::kRequestedIpAddress, {192, 168, 137, 150});
  auto second = Exchange(asking);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->yiaddr(), "192.168.137.100");
  EXPECT_EQ(second->yiaddr(), "192.168.137.100");
  EXPECT_EQ(second->type(), kOfferType);
  EXPECT_EQ(Events().size(), 2u) << "each DISCOVER reports the device";
  // A new client asking for an address gets the lowest free one.
  Dhcpv4Message other = Client::Numbered(2).Message(kDiscover);
  other.SetOption(dhcp_option::kRequestedIpAddress, {192, 168, 137, 150});
  EXPECT_EQ(Exchange(other)->yiaddr(), "192.168.137.101");
}

TEST_F(DhcpServerExchangeTest, TheOfferCarriesTheHotspotsOptions) {
  Ready(*server_);
  Dhcpv4Message discover = Client::Numbered(1).Message(kDiscover);
  // The broadcast flag, which the reply must carry back, as it must the client identifier.
  discover.flags = 0x8000;
  discover.SetOption(dhcp_option::kClientIdentifier, {1, 0x0a, 0x1b, 0x2c, 0, 0, 1});
  auto offer = Exchange(discover);
  ASSERT_TRUE(offer.has_value());
  const Dhcpv4Message& m = offer->message;
  EXPECT_EQ(m.op, kBootReply);
  EXPECT_EQ(m.flags, 0x8000);
  EXPECT_EQ(m.siaddr, Ipv4Bytes{});
  EXPECT_EQ(m.ciaddr, Ipv4Bytes{});
  EXPECT_EQ(m.AddressOption(dhcp_option::kSubnetMask), (Ipv4Bytes{255, 255, 255, 0}));
  EXPECT_EQ(m.AddressOption(dhcp_option::kRouter), Pool(1));
  EXPECT_EQ(m.AddressOption(dhcp_option::kDomainNameServer), (Ipv4Bytes{8, 8, 8, 8}));
  // Four bytes, high byte first: 14 * 256 + 16 = 3600 seconds. Renewal is half of that, 7 * 256 +
  // 8 = 1800, and rebinding seven eighths, 12 * 256 + 78 = 3150.
  EXPECT_EQ(*m.Option(dhcp_option::kIpAddressLeaseTime), (std::vector<std::uint8_t>{0, 0, 14, 16}));
  EXPECT_EQ(*m.Option(dhcp_option::kRenewalTime), (std::vector<std::uint8_t>{0, 0, 7, 8}));
  EXPECT_EQ(*m.Option(dhcp_option::kRebindingTime), (std::vector<std::uint8_t>{0, 0, 12, 78}));
  EXPECT_EQ(m.AddressOption(dhcp_option::kServerIdentifier), Pool(1));
  EXPECT_EQ(*m.Option(dhcp_option::kClientIdentifier),
            (std::vector<std::uint8_t>{1, 0x0a, 0x1b, 0x2c, 0, 0, 1}));
  EXPECT_EQ(offer->source, "192.168.137.1");
}

TEST_F(DhcpServerExchangeTest, RequestsForAnotherServerGetNoAnswerAndAWrongAddressANak) {
  Ready(*server_);
  const Client a = Client::Numbered(1);
  ASSERT_EQ(Exchange(a.Message(kDiscover))->yiaddr(), "192.168.137.100");
  // A REQUEST naming another server means the client chose that one. A NAK here would disturb its
  // exchange with it, so the right answer is silence.
  Send(a.Request(Pool(100), Ipv4Bytes{192, 168, 137, 254}));
  AwaitHandled(*server_, 2);
  ExpectNoReplyBefore(Client::Numbered(2));

  auto nak = Exchange(a.Request(Pool(150)));
  ASSERT_TRUE(nak.has_value());
  EXPECT_EQ(nak->type(), kNakType);
  EXPECT_EQ(nak->message.yiaddr, Ipv4Bytes{});
  EXPECT_EQ(nak->message.AddressOption(dhcp_option::kServerIdentifier), Pool(1));
  // The message type and the server identifier, and nothing else: a NAK carries no lease times,
  // mask or router.
  EXPECT_EQ(nak->message.options.size(), 2u);
  // The refused address was .150; the client's own offer of .100 must survive, or the REQUEST
  // below would fail.
  EXPECT_EQ(server_->LeaseOf(a.MacText()), Pool(100)) << "the lease stays";

  auto ack = Exchange(a.Request(Pool(100)));
  EXPECT_EQ(ack->type(), kAckType);
  // A REQUEST that names no address is acknowledged for the client's own.
  auto bare = Exchange(a.Request(std::nullopt, std::nullopt));
  EXPECT_EQ(bare->type(), kAckType);
  EXPECT_EQ(bare->yiaddr(), "192.168.137.100");
}

TEST_F(DhcpServerExchangeTest, ARenewalIsAnsweredByUnicastAndAFreshClientByBroadcast) {
  Ready(*server_);
  const Client a = Client::Numbered(1);
  ASSERT_EQ(JoinClient(a), "192.168.137.100");
  // A renewing client names its address in ciaddr and sends neither option 50 nor a server
  // identifier.
  Dhcpv4Message renew = a.Request(std::nullopt, std::nullopt);
  renew.ciaddr = Pool(100);
  auto ack = Exchange(renew, "192.168.137.100", "192.168.137.1");
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->type(), kAckType);
  EXPECT_EQ(ack->destination, "192.168.137.100");
  EXPECT_EQ(ack->destination_port, 68);
  // Renewing an address it does not hold: a NAK, to where it came from.
  renew.ciaddr = Pool(120);
  // The NAK follows the packet's source address, although the server never leased .120 to this
  // client.
  auto nak = Exchange(renew, "192.168.137.120", "192.168.137.1");
  EXPECT_EQ(nak->type(), kNakType);
  EXPECT_EQ(nak->destination, "192.168.137.120");

  auto offer = Exchange(Client::Numbered(2).Message(kDiscover));
  // This client has no address yet, so a unicast reply could not reach it.
  EXPECT_EQ(offer->destination, "255.255.255.255");
  EXPECT_EQ(offer->destination_port, 68);
}

TEST_F(DhcpServerExchangeTest, AcknowledgementsReportTheFirstOneAndReleasesOnlyJoinedClients) {
  Ready(*server_);
  const Client a = Client::Numbered(1), b = Client::Numbered(2);
  ASSERT_EQ(JoinClient(a), "192.168.137.100");
  // A second ACK on the same lease is reported as "again". The release below ends the lease, so
  // the join after it counts as "first" once more.
  ASSERT_EQ(Exchange(a.Request(Pool(100)))->type(), kAckType);
  Send(a.Leaving(DhcpMessageType::kRelease));
  ASSERT_EQ(JoinClient(a), "192.168.137.100");
  // Offered, never acknowledged: its release frees the address quietly.
  ASSERT_EQ(Exchange(b.Message(kDiscover))->yiaddr(), "192.168.137.101");
  Send(b.Leaving(DhcpMessageType::kRelease));
  // Two for the join, the renewal, the release, two for the second join, then b's DISCOVER and
  // release: eight.
  AwaitHandled(*server_, 8);
  EXPECT_FALSE(server_->LeaseOf(b.MacText()).has_value());
  const std::string ma = a.MacText();
  EXPECT_EQ(Events(),
            (std::vector<std::string>{"discover " + ma, "ack " + ma + " first",
                                      "ack " + ma + " again", "release " + ma, "discover " + ma,
                                      "ack " + ma + " first", "discover " + b.MacText()}));
}

TEST_F(DhcpServerExchangeTest, RepliesAndInformsAreIgnored) {
  Ready(*server_);
  Dhcpv4Message reply = Client::Numbered(1).Message(kDiscover);
  reply.op = kBootReply;
  Send(reply);
  Send(Client::Numbered(1).Message(DhcpMessageType::kInform));
  Dhcpv4Message untyped = Client::Numbered(1).Message(kDiscover);
  // The message type is itself an option, so clearing the options leaves a request of no type.
  untyped.options.clear();
  Send(untyped);
  AwaitHandled(*server_, 3);
  ExpectNoReplyBefore(Client::Numbered(2));
  EXPECT_FALSE(server_->LeaseOf(Client::Numbered(1).MacText()).has_value());
}

TEST_F(DhcpServerExchangeTest, The102ndClientGetsNothingAndTheConsoleSaysSo) {
  Ready(*server_);
  // Clients 0 to 100 take .100 to .200, which is the whole pool. Offers alone are enough to spend
  // it; no client needs an ACK.
  for (int i = 0; i < 101; ++i) {
    auto offer = Exchange(Client::Numbered(i).Message(kDiscover));
    ASSERT_TRUE(offer.has_value());
    ASSERT_EQ(offer->yiaddr(), StrCat("192.168.137.", 100 + i));
  }
  const Client late = Client::Numbered(500);
  ::testing::internal::CaptureStdout();
  Send(late.Message(kDiscover));
  Send(late.Request(Pool(150)));
  for (int i = 0; i < 3; ++i) Send(Client::Numbered(501 + i).Message(kDiscover));
  // 101 offers and five refusals. They must be handled before the clock moves, or a late one would
  // be counted at the wrong time.
  AwaitHandled(*server_, 106);
  // Once a minute at most, with the count since it was last said.
  clock_.Advance(std::chrono::seconds(59));
  Send(late.Message(kDiscover));
  AwaitHandled(*server_, 107);
  clock_.Advance(std::chrono::seconds(1));
  Send(late.Message(kDiscover));
  AwaitHandled(*server_, 108);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The first refusal is printed at once as 1. The REQUEST, the three other DISCOVERs and the one
  // at 59 seconds are held back, and the one at 60 seconds prints the sum: 1 + 3 + 1 + 1 = 6.
  EXPECT_EQ(out,
            "[wifi] [dhcp] 地址池耗尽，拒绝客户端（1 次）\n"
            "[wifi] [dhcp] 地址池耗尽，拒绝客户端（6 次）\n");
  // A client that holds an offer still gets it: nothing came before it.
  auto marker = Exchange(Client::Numbered(0).Message(kDiscover));
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(marker->message.xid, Client::Numbered(0).xid);
}

// Leases are keyed by the hardware address: a request that names no
// Ethernet address would share its key with every other such request.
TEST_F(DhcpServerExchangeTest, RequestsWithoutAnEthernetAddressGetNothing) {
  Ready(*server_);
  struct Case {
    const char* name;
    std::uint8_t htype, hlen;
  };
  // Both fields must match: a length of 6 does not save the last case, whose hardware type is not
  // Ethernet's 1.
  const Case cases[] = {
      {"no address", 1, 0},  {"no address, another client", 1, 0}, {"a short one", 1, 5},
      {"a long one", 1, 16}, {"another hardware type", 6, 6},
  };
  ::testing::internal::CaptureStdout();
  // Each case gets its own client number and transaction id, so no two cases look like a
  // retransmission of one request.
  std::uint32_t xid = 0x9000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = Client::Numbered(static_cast<int>(xid));
    client.xid = ++xid;
    Dhcpv4Message discover = client.Message(kDiscover);
    discover.htype = c.htype;
    discover.hlen = c.hlen;
    Send(discover);
    Dhcpv4Message request = client.Request(Pool(100));
    request.htype = c.htype;
    request.hlen = c.hlen;
    Send(request);
  }
  // Five cases of two messages each.
  AwaitHandled(*server_, 10);
  ExpectNoReplyBefore(Client::Numbered(1));
  EXPECT_EQ(server_->NonEthernetDropped(), 10u);
  // A length of 0 gives an empty MAC text, so a lease made for such a client would sit under the
  // empty key.
  EXPECT_FALSE(server_->LeaseOf("").has_value());
  EXPECT_EQ(Events(), std::vector<std::string>{"discover " + Client::Numbered(1).MacText()});
  clock_.Advance(std::chrono::minutes(1));
  Dhcpv4Message late = Client::Numbered(2).Message(kDiscover);
  late.hlen = 0;
  Send(late);
  // Ten dropped messages, the marker's DISCOVER and this one.
  AwaitHandled(*server_, 12);
  // The first drop prints 1. Nine more fall within the same minute and are held, and the late one
  // adds itself to make 10. The htype and hlen shown are those of the request that triggers the
  // line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[wifi] [dhcp] 丢弃非以太网硬件地址的请求（htype=1 hlen=0，1 次）\n"
            "[wifi] [dhcp] 丢弃非以太网硬件地址的请求（htype=1 hlen=0，10 次）\n");
}

// What a client is told is what the pool keeps: with a lease shorter than
// an hour it renews before its address can be handed to a newcomer.
TEST_F(DhcpServerExchangeTest, TheLeaseTimesTheClientIsToldAreThePoolsLease) {
  struct Case {
    SteadyDuration lease;
    std::uint32_t told, renew, rebind;
  };
  // The lease is cut to whole seconds first and the other times are derived from that: 122.5 s is
  // told as 122, with 122 / 2 = 61 and 122 * 7 / 8 = 106. A lease under a second is told as 1
  // rather than 0, and its half and seven eighths then round down to 0.
  const Case cases[] = {
      {std::chrono::seconds(3600), 3600, 1800, 3150},
      {std::chrono::seconds(30), 30, 15, 26},
      {std::chrono::milliseconds(122500), 122, 61, 106},
      {std::chrono::hours(24 * 365), 31536000, 15768000, 27594000},
      {std::chrono::milliseconds(300), 1, 0, 0},
  };
  // Reads a four-byte option, high byte first. A missing option or one of another size gives -1,
  // which the signed 64-bit result keeps apart from the unsigned values in the table.
  auto seconds = [](const Dhcpv4Message& m, std::uint8_t code) -> std::int64_t {
    const auto* data = m.Option(code);
    if (data == nullptr || data->size() != 4) return -1;
    return std::int64_t{(*data)[0]} << 24 | (*data)[1] << 16 | (*data)[2] << 8 | (*data)[3];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    DhcpServerOptions options = Options();
    options.pool.lease_time = c.lease;
    server_ = std::make_unique<DhcpServer>(Sharing(), options);
    Ready(*server_);
    const Client a = Client::Numbered(1);
    auto offer = Exchange(a.Message(kDiscover));
    ASSERT_TRUE(offer.has_value());
    auto ack = Exchange(a.Request(offer->message.yiaddr));
    ASSERT_TRUE(ack.has_value());
    ASSERT_EQ(ack->type(), kAckType);
    // OFFER and ACK are checked alike, so the client cannot be told one lease and granted another.
    for (const Reply* r : {&*offer, &*ack}) {
      EXPECT_EQ(seconds(r->message, dhcp_option::kIpAddressLeaseTime), c.told);
      EXPECT_EQ(seconds(r->message, dhcp_option::kRenewalTime), c.renew);
      EXPECT_EQ(seconds(r->message, dhcp_option::kRebindingTime), c.rebind);
    }
    // Closed before the next pass puts a new server in its place.
    ASSERT_FALSE(server_->Close());
  }
}

// RFC 2131: a DECLINE or RELEASE names the server it is for; one that
// names another server, or none, gives back nothing of ours.
TEST_F(DhcpServerExchangeTest, ADeclineOrReleaseForAnotherServerLeavesTheLease) {
  Ready(*server_);
  const Client a = Client::Numbered(1);
  ASSERT_EQ(JoinClient(a), "192.168.137.100");
  using Server = std::optional<std::vector<std::uint8_t>>;
  // The server is given as raw bytes, which lets the last case send three of them, too few for an
  // address.
  const std::vector<std::pair<const char*, Server>> foreign = {
      {"another server", std::vector<std::uint8_t>{192, 168, 137, 254}},
      {"no server", std::nullopt},
      {"not an address", std::vector<std::uint8_t>{192, 168, 137}},
  };
  // Starts at 2 for the DISCOVER and REQUEST of the join. The six messages in the loops bring it
  // to 8.
  std::size_t handled = 2;
  for (DhcpMessageType type : {DhcpMessageType::kDecline, DhcpMessageType::kRelease}) {
    for (const auto& [name, server] : foreign) {
      SCOPED_TRACE(name);
      Send(a.Leaving(type, server));
      AwaitHandled(*server_, ++handled);
      EXPECT_EQ(server_->LeaseOf(a.MacText()), Pool(100));
    }
  }
  // Another client is not given the address, and no release was reported.
  EXPECT_EQ(Exchange(Client::Numbered(2).Message(kDiscover))->yiaddr(), "192.168.137.101");
  EXPECT_EQ(Events().size(), 3u) << "discover, ack, discover";
  // Named to us, it is honoured.
  Send(a.Leaving(DhcpMessageType::kDecline));
  // Two more than the loops counted: the second client's DISCOVER and this DECLINE. It names no
  // server explicitly, and Leaving then fills in ours.
  AwaitHandled(*server_, handled + 2);
  EXPECT_FALSE(server_->LeaseOf(a.MacText()).has_value());
}

TEST_F(DhcpServerExchangeTest, TheStartLineNamesThePoolInUse) {
  DhcpServerOptions options = Options();
  // A range other than .100 to .200, so that a start line with fixed numbers would fail.
  options.pool.first = 120;
  options.pool.last = 130;
  server_ = std::make_unique<DhcpServer>(Sharing(), options);
  ASSERT_FALSE(server_->PreflightContext(Context::Background()));
  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(server_->Start(kHotspotIndex));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[wifi] [dhcp] 已启动，网关=192.168.137.1 池=192.168.137.120-130 dns=8.8.8.8\n");
}

TEST_F(DhcpServerExchangeTest, ConcurrentDiscoversNeverShareAnAddress) {
  // Four workers this time.
  server_ = Make(/*workers=*/4);
  Ready(*server_);
  constexpr int kClients = 60;
  // Sent without waiting for replies, so that several requests can be in the workers' hands at
  // once.
  for (int i = 0; i < kClients; ++i) Send(Client::Numbered(i).Message(kDiscover));
  std::set<std::string> addresses;
  std::set<std::uint32_t> answered;
  // Workers may finish in any order, so replies are gathered into sets instead of being matched to
  // the order sent.
  for (int i = 0; i < kClients; ++i) {
    auto offer = Next();
    ASSERT_TRUE(offer.has_value()) << i;
    addresses.insert(offer->yiaddr());
    answered.insert(offer->message.xid);
  }
  // Sixty replies with sixty different addresses rule out a shared one, and sixty different
  // transaction ids show that each client was answered once. The pool holds 101, so none is
  // refused for lack of room.
  EXPECT_EQ(addresses.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kClients));
}

}  // namespace
}  // namespace vx::wifi::testing
