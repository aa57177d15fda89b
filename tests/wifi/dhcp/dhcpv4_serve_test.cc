// The serve loop: a request that takes long holds up none of the others,
// and once reading fails it returns only after what it had read is
// answered.
#include "wifi/dhcp/dhcpv4_serve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "server_fixture.h"

namespace vx::wifi {
namespace {

using namespace std::chrono_literals;

// Datagrams the test hands in one by one; reading fails once closed and
// drained.
class ScriptedConn final : public PacketConn {
 public:
  void Deliver(std::uint32_t xid) {
    const testing::Client client{.mac = {}, .xid = xid};
    std::vector<std::uint8_t> datagram =
        SerializeDhcpv4(client.Message(DhcpMessageType::kDiscover));
    std::lock_guard lock(mu_);
    in_.push_back(std::move(datagram));
    cv_.notify_all();
  }

  Result<Datagram> ReadFrom(std::span<std::uint8_t> buffer) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !in_.empty() || closed_; });
    if (in_.empty()) return MakeError("closed", "the connection is closed");
    std::vector<std::uint8_t> next = std::move(in_.front());
    in_.pop_front();
    std::copy(next.begin(), next.end(), buffer.begin());
    return Datagram{.size = next.size(), .source = {.ip = IpAddress::V4(0, 0, 0, 0), .port = 68}};
  }
  Result<std::size_t> WriteTo(std::span<const std::uint8_t> data, const UdpAddr&) override {
    return data.size();
  }
  Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  UdpAddr LocalAddr() const override { return {}; }
  Error SetReadDeadline(std::optional<SteadyTime>) override { return {}; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::uint8_t>> in_;
  bool closed_ = false;
};

// What the handlers saw: which requests, and how many ran at once.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::multiset<std::uint32_t> handled;
  bool release_first = false;

  // Waits until `xid` was handled; false after 10 s.
  bool AwaitHandled(std::uint32_t xid) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return handled.contains(xid); });
  }
};

Dhcpv4Handler Recording(Seen& seen) {
  return [&seen](PacketConn&, const UdpAddr& peer, const Dhcpv4Message& request) {
    EXPECT_EQ(peer.ToString(), "255.255.255.255:68");
    std::unique_lock lock(seen.mu);
    if (request.xid == 1) seen.cv.wait(lock, [&] { return seen.release_first; });
    seen.handled.insert(request.xid);
    seen.cv.notify_all();
  };
}

TEST(Dhcpv4ServerTest, ARequestThatTakesLongHoldsUpNoneOfTheOthers) {
  auto conn = std::make_shared<ScriptedConn>();
  Seen seen;
  Dhcpv4Server server(conn, Recording(seen), {.workers = 2});
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });

  conn->Deliver(1);  // stays in its handler until released
  for (std::uint32_t xid = 2; xid <= 20; ++xid) {
    conn->Deliver(xid);
    ASSERT_TRUE(seen.AwaitHandled(xid)) << "request " << xid;
  }
  {
    std::lock_guard lock(seen.mu);
    EXPECT_FALSE(seen.handled.contains(1));
    seen.release_first = true;
    seen.cv.notify_all();
  }
  ASSERT_TRUE(seen.AwaitHandled(1));
  (void)server.Close();
  Error err = served.get();
  EXPECT_EQ(err.code(), "closed");
  EXPECT_EQ(seen.handled.size(), 20u);
}

TEST(Dhcpv4ServerTest, AFailedReadEndsServingOnceWhatWasReadIsAnswered) {
  auto conn = std::make_shared<ScriptedConn>();
  Seen seen;
  // One handler, held by the first request: the reader queues what follows
  // until the queue is full.
  Dhcpv4Server server(conn, Recording(seen), {.workers = 1, .queue = 8});
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });
  conn->Deliver(1);
  for (std::uint32_t xid = 2; xid <= 12; ++xid) conn->Deliver(xid);
  (void)conn->Close();
  // Reading ended with the first request still held.
  EXPECT_EQ(served.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard lock(seen.mu);
    seen.release_first = true;
    seen.cv.notify_all();
  }
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(served.get().code(), "closed");
  // One request in hand, eight queued, three past the queue.
  EXPECT_EQ(seen.handled.size(), 9u);
  EXPECT_EQ(server.dropped(), 3u);
}

}  // namespace
}  // namespace vx::wifi
