// The relay loop over socket pairs on the machine's loopback: many flows
// at once on two threads arrive byte for byte both ways, each direction's
// end passed on alone while the other goes on, a slow reader holding up
// only its own flow; a flow aborted from outside ends alone; a stream that
// cannot be driven without waiting is left to the caller.
#include "proxyengine/relay_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/sim_machine.h"
#include "win/sockets/socket_helpers.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

using win::testing::Pattern;
using win::testing::ReceiveAll;
using win::testing::SendAll;

class RelayLoopTest : public vx::testing::SimMachineTest {
 protected:
  // A connected pair of loopback sockets.
  static std::pair<win::SOCKET, win::SOCKET> Pair() {
    auto l = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, 0, nullptr, 0, 0);
    win::UniqueSocket listener(l.value);
    EXPECT_EQ(win::bind(listener.get(), win::Ipv4SocketAddress({127, 0, 0, 1}, 0)), 0u);
    EXPECT_EQ(win::listen(listener.get(), 1), 0u);
    auto name = win::getsockname(listener.get());
    auto a = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, 0, nullptr, 0, 0);
    EXPECT_EQ(win::connect(a.value, name.value), 0u);
    auto b = win::accept(listener.get(), nullptr);
    EXPECT_EQ(b.error, 0u);
    return {a.value, b.value};
  }

  // One flow: the application's socket and the remote peer's, and the
  // engine's streams between them.
  struct Flow {
    win::UniqueSocket app, peer;
    std::unique_ptr<SocketStream> engine_app, engine_remote;
  };
  static Flow NewFlow() {
    Flow f;
    auto [app, engine_app] = Pair();
    auto [engine_remote, peer] = Pair();
    f.app = win::UniqueSocket(app);
    f.peer = win::UniqueSocket(peer);
    f.engine_app = std::make_unique<SocketStream>(engine_app);
    f.engine_remote = std::make_unique<SocketStream>(engine_remote);
    return f;
  }

  std::unique_ptr<RelayLoop> loop_ = RelayLoop::Start(2);
  TrafficTotals totals_;
};

TEST_F(RelayLoopTest, ManyFlowsArriveWholeBothWaysWithEachEndPassedOnAlone) {
  ASSERT_NE(loop_, nullptr);
  constexpr int kFlows = 16;
  constexpr std::size_t kUp = 300 * 1000, kDown = 700 * 1000;
  std::vector<Flow> flows;
  for (int i = 0; i < kFlows; ++i) flows.push_back(NewFlow());
  std::vector<std::string> got_up(kFlows), got_down(kFlows);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kFlows; ++i) {
      Flow& f = flows[static_cast<std::size_t>(i)];
      const auto seed = static_cast<std::uint32_t>(i);
      threads.emplace_back(
          [&] { EXPECT_TRUE(loop_->Relay(*f.engine_app, *f.engine_remote, totals_)); });
      // The application uploads and ends its side, then reads the answer;
      // the peer answers only once the upload has ended. Flow 0 reads
      // slowly.
      threads.emplace_back([&, seed] {
        EXPECT_EQ(SendAll(f.app.get(), Pattern(kUp, seed)), 0u);
        EXPECT_EQ(win::shutdown(f.app.get(), win::SD_SEND), 0u);
        if (seed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        got_down[seed] = ReceiveAll(f.app.get()).first;
      });
      threads.emplace_back([&, seed] {
        got_up[seed] = ReceiveAll(f.peer.get()).first;
        EXPECT_EQ(SendAll(f.peer.get(), Pattern(kDown, seed + 100)), 0u);
        EXPECT_EQ(win::shutdown(f.peer.get(), win::SD_SEND), 0u);
      });
    }
  }
  for (int i = 0; i < kFlows; ++i) {
    SCOPED_TRACE(i);
    const auto seed = static_cast<std::uint32_t>(i);
    EXPECT_TRUE(got_up[seed] == Pattern(kUp, seed));
    EXPECT_TRUE(got_down[seed] == Pattern(kDown, seed + 100));
  }
  EXPECT_EQ(totals_.upload.load(), std::int64_t{kFlows} * kUp);
  EXPECT_EQ(totals_.download.load(), std::int64_t{kFlows} * kDown);
}

TEST_F(RelayLoopTest, AFlowAbortedFromOutsideEndsAlone) {
  ASSERT_NE(loop_, nullptr);
  Flow doomed = NewFlow(), kept = NewFlow();
  std::jthread doomed_relay(
      [&] { loop_->Relay(*doomed.engine_app, *doomed.engine_remote, totals_); });
  std::jthread kept_relay([&] { loop_->Relay(*kept.engine_app, *kept.engine_remote, totals_); });
  ASSERT_EQ(SendAll(doomed.app.get(), "before"), 0u);
  EXPECT_EQ(ReceiveAll(doomed.peer.get(), 6).first, "before");

  doomed.engine_app->Abort();
  doomed_relay.join();                                 // the relay returned
  EXPECT_EQ(ReceiveAll(doomed.peer.get()).first, "");  // its peer saw the end

  ASSERT_EQ(SendAll(kept.app.get(), "still"), 0u);
  EXPECT_EQ(ReceiveAll(kept.peer.get(), 5).first, "still");
  ASSERT_EQ(SendAll(kept.peer.get(), "here"), 0u);
  EXPECT_EQ(ReceiveAll(kept.app.get(), 4).first, "here");
  kept.engine_remote->Abort();
}

TEST_F(RelayLoopTest, AStreamWithoutASocketIsLeftToTheCaller) {
  ASSERT_NE(loop_, nullptr);
  class Plain final : public Stream {
   public:
    Result<std::size_t> Read(std::span<char>) override { return std::size_t{0}; }
    Error Write(std::span<const char>) override { return {}; }
    void CloseWrite() override {}
    void Abort() override {}
  } plain;
  Flow f = NewFlow();
  EXPECT_FALSE(loop_->Relay(*f.engine_app, plain, totals_));
  // Untouched: still blocking, still open.
  ASSERT_EQ(SendAll(f.app.get(), "x"), 0u);
  char c;
  EXPECT_EQ(f.engine_app->Read(std::span(&c, 1)).value(), 1u);
}

}  // namespace
}  // namespace vx::proxyengine
