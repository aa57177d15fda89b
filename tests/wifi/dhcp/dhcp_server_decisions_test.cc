// Leases that end, on a driven clock: expired leases and untaken offers
// make room only when the pool is spent, oldest first; a declined address
// stays out for a lease time; a full request queue drops requests.
#include <gtest/gtest.h>

#include <latch>

#include "server_fixture.h"

namespace vx::wifi::testing {
namespace {

constexpr auto kDiscover = DhcpMessageType::kDiscover;

class DhcpServerDecisionsTest : public DhcpServerTest {
 protected:
  void SetUp() override {
    DhcpServerTest::SetUp();
    server_ = Make();
    server_->callbacks().SetOnAck([this](const std::string& mac, bool first) {
      std::lock_guard lk(mu_);
      acks_.push_back(mac + (first ? " first" : " again"));
    });
    server_->callbacks().SetOnRelease([this](const std::string& mac) {
      std::lock_guard lk(mu_);
      releases_.push_back(mac);
    });
    Ready(*server_);
  }
  void TearDown() override {
    EXPECT_FALSE(server_->Close());
    DhcpServerTest::TearDown();
  }
  std::string Offer(const Client& c) {
    auto offer = Exchange(c.Message(kDiscover));
    return offer ? offer->yiaddr() : "none";
  }

  std::unique_ptr<DhcpServer> server_;
  std::mutex mu_;
  std::vector<std::string> acks_;
  std::vector<std::string> releases_;
};

TEST_F(DhcpServerDecisionsTest, UntakenOffersMakeRoomOnlyWhenThePoolIsSpent) {
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(Offer(Client::Numbered(i)), StrCat("192.168.137.", 100 + i));
  clock_.Advance(std::chrono::minutes(3));
  // Every offer has run out, but .200 is free: it goes first.
  EXPECT_EQ(Offer(Client::Numbered(500)), "192.168.137.200");
  EXPECT_EQ(server_->LeaseOf(Client::Numbered(0).MacText()), (Ipv4Bytes{192, 168, 137, 100}));
  // Spent: of the offers that ran out together, the lowest address.
  EXPECT_EQ(Offer(Client::Numbered(501)), "192.168.137.100");
  EXPECT_FALSE(server_->LeaseOf(Client::Numbered(0).MacText()).has_value());
  // A client still asking keeps its offer, and so its place.
  EXPECT_EQ(Offer(Client::Numbered(2)), "192.168.137.102");
  EXPECT_EQ(Offer(Client::Numbered(502)), "192.168.137.101");
}

TEST_F(DhcpServerDecisionsTest, ALeaseLivesAnHourFromItsLastAcknowledgement) {
  for (int i = 0; i < 101; ++i)
    ASSERT_EQ(JoinClient(Client::Numbered(i)), StrCat("192.168.137.", 100 + i));
  clock_.Advance(std::chrono::minutes(59));
  ASSERT_EQ(Exchange(Client::Numbered(0).Request(Ipv4Bytes{192, 168, 137, 100}))->yiaddr(),
            "192.168.137.100");  // renewed
  clock_.Advance(std::chrono::minutes(2));
  // .100 was renewed; the others expired a minute ago, and the lowest goes.
  EXPECT_EQ(Offer(Client::Numbered(300)), "192.168.137.101");
  EXPECT_EQ(server_->LeaseOf(Client::Numbered(0).MacText()), (Ipv4Bytes{192, 168, 137, 100}));
  // The client whose lease was taken left without a release report; back,
  // it is a new client.
  EXPECT_EQ(JoinClient(Client::Numbered(1)), "192.168.137.102");
  AwaitHandled(*server_, 206);  // the last onAck runs after its ACK left
  std::lock_guard lk(mu_);
  EXPECT_TRUE(releases_.empty());
  EXPECT_EQ(acks_.back(), Client::Numbered(1).MacText() + " first");
}

TEST_F(DhcpServerDecisionsTest, AClientBackAfterItsLeaseRanOutKeepsTheAddressOffered) {
  for (int i = 0; i < 101; ++i)
    ASSERT_EQ(JoinClient(Client::Numbered(i)), StrCat("192.168.137.", 100 + i));
  clock_.Advance(std::chrono::minutes(61));
  // Every lease has run out and the pool is spent: the client is offered its
  // old address again, and a newcomer right after must not take it away.
  ASSERT_EQ(Offer(Client::Numbered(0)), "192.168.137.100");
  EXPECT_EQ(Offer(Client::Numbered(300)), "192.168.137.101");
  EXPECT_EQ(Exchange(Client::Numbered(0).Request(Ipv4Bytes{192, 168, 137, 100}))->yiaddr(),
            "192.168.137.100");
}

TEST_F(DhcpServerDecisionsTest, ADeclinedAddressStaysOutOfThePoolForALeaseTime) {
  const Client a = Client::Numbered(1);
  ASSERT_EQ(JoinClient(a), "192.168.137.100");
  Send(a.Leaving(DhcpMessageType::kDecline));
  EXPECT_EQ(Offer(a), "192.168.137.101") << "not the declined one again";
  EXPECT_EQ(Offer(Client::Numbered(2)), "192.168.137.102");
  clock_.Advance(std::chrono::seconds(3600));
  EXPECT_EQ(Offer(Client::Numbered(3)), "192.168.137.100") << "back after a lease time";
}

TEST_F(DhcpServerDecisionsTest, AFullQueueDropsRequests) {
  // One worker, one place in the queue: hold the worker in the device
  // tracking of a first DISCOVER.
  server_->Close();
  DhcpServerOptions options = Options(/*workers=*/1);
  options.serve.queue = 1;
  server_ = std::make_unique<DhcpServer>(Sharing(), options);
  std::latch inside(1);
  std::latch go(1);
  std::atomic<int> discovers{0};
  server_->callbacks().SetOnDiscover([&](const std::string&) {
    if (discovers++ == 0) {
      inside.count_down();
      go.wait();
    }
  });
  Ready(*server_);
  Send(Client::Numbered(1).Message(kDiscover));
  inside.wait();
  for (int i = 2; i <= 4; ++i) Send(Client::Numbered(i).Message(kDiscover));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server_->RequestsDropped() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(server_->RequestsDropped(), 2u);
  go.count_down();
  std::set<std::uint32_t> answered;
  for (int i = 0; i < 2; ++i) answered.insert(Next()->message.xid);
  EXPECT_EQ(answered, (std::set<std::uint32_t>{Client::Numbered(1).xid, Client::Numbered(2).xid}));
  ExpectNoReplyBefore(Client::Numbered(9));
}

}  // namespace
}  // namespace vx::wifi::testing
