// The relay loop over socket pairs on the machine's loopback: many flows
// at once on two threads arrive byte for byte both ways, each direction's
// end passed on alone while the other goes on, a slow reader holding up
// only its own flow; flows that each have more than a thread can move
// spread over the threads and gather on one again once their peers pace
// them; a flow aborted from outside ends alone; a stream that cannot be
// driven without waiting is left to the caller; reads ask for whole units
// of a destination that frames its writes, on the loop and on the relay of
// blocking streams alike.
#include "proxyengine/relay_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "proxyengine/relay.h"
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

// How many threads carry flows now.
std::size_t ThreadsInUse(const RelayLoop& loop) {
  std::size_t n = 0;
  for (std::size_t carried : loop.Carried()) n += carried > 0 ? 1 : 0;
  return n;
}

// A side of a flow that always has more than a turn takes and takes all
// it is given, while `busy`; then only what its socket brings. Whatever
// the machine's load, its thread never waits while it is busy.
class ScriptedStream final : public Stream {
 public:
  ScriptedStream(win::SOCKET s, const std::atomic<bool>& busy) : socket_(s), busy_(busy) {}

  Result<std::size_t> Read(std::span<char> buf) override {
    if (busy_.load()) return buf.size();
    return socket_.Read(buf);
  }
  Error Write(std::span<const char>) override { return {}; }
  Result<std::size_t> WriteSome(std::span<const char> data) override { return data.size(); }
  void CloseWrite() override {}
  void Abort() override { socket_.Abort(); }
  std::uintptr_t WaitSocket() const override { return socket_.WaitSocket(); }
  Error SetNonBlocking() override { return socket_.SetNonBlocking(); }
  bool Drained() const override { return !busy_.load() && socket_.Drained(); }

 private:
  SocketStream socket_;
  const std::atomic<bool>& busy_;
};

TEST_F(RelayLoopTest, BusyFlowsSpreadOverTheThreadsAndGatherOnOneOncePaced) {
  auto loop = RelayLoop::Start(4);
  ASSERT_NE(loop, nullptr);
  constexpr int kFlows = 4;
  std::atomic<bool> busy{true};
  struct Scripted {
    win::UniqueSocket app, peer;
    std::unique_ptr<ScriptedStream> engine_app, engine_remote;
  };
  std::vector<Scripted> flows(kFlows);
  for (Scripted& f : flows) {
    auto [app, engine_app] = Pair();
    auto [engine_remote, peer] = Pair();
    f.app = win::UniqueSocket(app);
    f.peer = win::UniqueSocket(peer);
    f.engine_app = std::make_unique<ScriptedStream>(engine_app, busy);
    f.engine_remote = std::make_unique<ScriptedStream>(engine_remote, busy);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t most_in_use = 0;
  {
    std::vector<std::jthread> relays;
    for (Scripted& f : flows) {
      relays.emplace_back(
          [&] { EXPECT_TRUE(loop->Relay(*f.engine_app, *f.engine_remote, totals_)); });
    }
    while ((most_in_use = std::max(most_in_use, ThreadsInUse(*loop))) < kFlows &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Paced: a byte now and then each way.
    busy = false;
    std::size_t in_use = kFlows;
    while ((in_use = ThreadsInUse(*loop)) > 1 && std::chrono::steady_clock::now() < until) {
      for (Scripted& f : flows) {
        EXPECT_EQ(SendAll(f.app.get(), "u"), 0u);
        EXPECT_EQ(SendAll(f.peer.get(), "d"), 0u);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(in_use, 1u) << "the paced flows did not gather";
    for (Scripted& f : flows) f.engine_app->Abort();
  }
  EXPECT_EQ(most_in_use, std::size_t{kFlows}) << "the busy flows did not spread";
  EXPECT_EQ(ThreadsInUse(*loop), 0u);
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

// A source with more than any read asks for, `reads` times, that notes
// what each asked for.
class EndlessSource final : public Stream {
 public:
  EndlessSource(win::SOCKET s, int reads) : socket_(s), reads_(reads) {}
  Result<std::size_t> Read(std::span<char> buf) override {
    if (static_cast<int>(asked.size()) == reads_) return std::size_t{0};
    asked.push_back(buf.size());
    return buf.size();
  }
  Error Write(std::span<const char>) override { return {}; }
  void CloseWrite() override {}
  void Abort() override { socket_.Abort(); }
  std::uintptr_t WaitSocket() const override { return socket_.WaitSocket(); }
  Error SetNonBlocking() override { return socket_.SetNonBlocking(); }
  std::vector<std::size_t> asked;

 private:
  SocketStream socket_;
  int reads_;
};

// A destination that frames what it is given in units of 1,000 bytes and
// takes it all; what it reads comes from its socket.
class FramingSink final : public Stream {
 public:
  explicit FramingSink(win::SOCKET s) : socket_(s) {}
  Result<std::size_t> Read(std::span<char> buf) override { return socket_.Read(buf); }
  Error Write(std::span<const char>) override { return {}; }
  Result<std::size_t> WriteSome(std::span<const char> data) override { return data.size(); }
  void CloseWrite() override {}
  void Abort() override { socket_.Abort(); }
  std::size_t WriteUnit() const override { return 1000; }
  std::uintptr_t WaitSocket() const override { return socket_.WaitSocket(); }
  Error SetNonBlocking() override { return socket_.SetNonBlocking(); }
  bool Drained() const override { return socket_.Drained(); }

 private:
  SocketStream socket_;
};

TEST_F(RelayLoopTest, ReadsAskForWholeUnitsOfADestinationThatFramesItsWrites) {
  ASSERT_NE(loop_, nullptr);
  for (const bool on_loop : {true, false}) {
    SCOPED_TRACE(on_loop ? "relay loop" : "blocking relay");
    auto [app, engine_app] = Pair();
    auto [engine_remote, peer] = Pair();
    win::UniqueSocket app_side(app), peer_side(peer);
    EndlessSource source(engine_app, 5);
    FramingSink sink(engine_remote);
    ASSERT_EQ(win::shutdown(peer_side.get(), win::SD_SEND), 0u);
    if (on_loop) {
      ASSERT_TRUE(loop_->Relay(source, sink, totals_));
    } else {
      RelayStream(source, sink, totals_);
    }
    ASSERT_EQ(source.asked.size(), 5u);
    for (std::size_t asked : source.asked) {
      EXPECT_GT(asked, 0u);
      EXPECT_EQ(asked % 1000, 0u) << asked;
    }
  }
}

}  // namespace
}  // namespace vx::proxyengine
