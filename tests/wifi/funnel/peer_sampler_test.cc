// The peer sampler on driven ticks: a query at once and one per tick, never
// two at a time, a held query skipped at its limit, answers kept from an
// attempt that is no longer current, and its end with its context; and the
// steady ticks it runs on in production.
#include "wifi/funnel/peer_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <list>
#include <thread>

#include "wifi/support/funnel_fixture.h"

namespace vx::wifi::testing {
namespace {

using namespace std::chrono_literals;

class PeerSamplerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetHold(false);  // a query held past its limit waits for this alone
    cancel_.Cancel();
    if (sampler_.valid()) {
      EXPECT_EQ(sampler_.wait_for(30s), std::future_status::ready);
    }
    query_tasks_.clear();  // joins
  }

  // Each query answers its number as the one peer. With `hold_` set it waits
  // until released; once its context ends it counts that in `limits_passed_`
  // and stays held, so the test decides when its empty answer comes.
  PeerSample Query(const Context& ctx) {
    std::unique_lock lock(mu_);
    const int n = ++queries_;
    cv_.notify_all();
    if (hold_) {
      cv_.wait(lock, ctx.StopToken(), [&] { return !hold_; });
      if (ctx.Done()) {
        ++limits_passed_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !hold_; });
        ++returned_;
        cv_.notify_all();
        return {};
      }
    }
    ++returned_;
    cv_.notify_all();
    return {.peers = {TestMac(n)}, .ok = true};
  }

  void Start() {
    PeerSamplerConfig config{
        .query = [this](const Context& ctx) { return Query(ctx); },
        .query_timeout = 100ms,
        .ticks = ticks_.Factory()(3s),
        .current = [this] { return current_.load(); },
        .reconcile =
            [this](const std::vector<std::string>& peers) {
              std::lock_guard lock(mu_);
              reconciled_.push_back(peers);
              cv_.notify_all();
            },
        .start_query_task =
            [this](std::function<void()> body) { query_tasks_.emplace_back(std::move(body)); }};
    sampler_ = std::async(std::launch::async, [this, config] { RunPeerSampler(ctx_, config); });
  }

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, done);
  }
  int Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }
  std::vector<std::vector<std::string>> Reconciled() {
    std::lock_guard lock(mu_);
    return reconciled_;
  }
  void SetHold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
    cv_.notify_all();
  }

  DrivenSampleTicks ticks_;
  std::pair<Context, Canceller> life_ = WithCancel(Context());
  Context& ctx_ = life_.first;
  Canceller& cancel_ = life_.second;
  std::atomic<bool> current_{true};
  std::future<void> sampler_;
  std::list<std::jthread> query_tasks_;

  std::mutex mu_;
  std::condition_variable_any cv_;
  int queries_ = 0;
  int limits_passed_ = 0;
  int returned_ = 0;
  bool hold_ = false;
  std::vector<std::vector<std::string>> reconciled_;
};

TEST_F(PeerSamplerTest, AsksAtOnceAndThenAtEachTick) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return reconciled_.size() == 1; }));
  ASSERT_TRUE(ticks_.WaitWaits(2));
  EXPECT_EQ(Queries(), 1) << "no second query before a tick";
  ASSERT_TRUE(ticks_.TickAndSettle());
  ASSERT_TRUE(WaitFor([&] { return reconciled_.size() == 2; }));
  EXPECT_EQ(Reconciled(), (std::vector<std::vector<std::string>>{{TestMac(1)}, {TestMac(2)}}));
  EXPECT_EQ(ticks_.Periods(), std::vector<SteadyDuration>{3s});
}

TEST_F(PeerSamplerTest, AQueryHeldPastItsLimitIsSkippedAndNoSecondOneIsAsked) {
  SetHold(true);
  Start();
  ASSERT_TRUE(WaitFor([&] { return queries_ == 1; }));
  ASSERT_TRUE(ticks_.WaitWaits(1));
  ASSERT_TRUE(ticks_.TickAndSettle());  // the tick is taken while the query is held
  EXPECT_EQ(Queries(), 1) << "one request outstanding at most";
  ASSERT_TRUE(WaitFor([&] { return limits_passed_ == 1; }));  // its 100 ms are up
  // The empty answer rings the sampler, which takes it and waits again.
  const int waits = ticks_.Waits();
  SetHold(false);
  ASSERT_TRUE(ticks_.WaitWaits(waits + 1));
  EXPECT_TRUE(Reconciled().empty());
  EXPECT_EQ(Queries(), 1) << "the skipped answer asks nothing by itself";
  ASSERT_TRUE(ticks_.TickAndSettle());
  ASSERT_TRUE(WaitFor([&] { return reconciled_.size() == 1; }));
  EXPECT_EQ(Queries(), 2);
  EXPECT_EQ(Reconciled(), (std::vector<std::vector<std::string>>{{TestMac(2)}}));
}

TEST_F(PeerSamplerTest, AnAnswerForAnAttemptNoLongerCurrentIsDroppedAndTheNextTickEndsIt) {
  SetHold(true);
  Start();
  ASSERT_TRUE(WaitFor([&] { return queries_ == 1; }));
  current_ = false;  // the next attempt began mid-query
  SetHold(false);
  ASSERT_TRUE(WaitFor([&] { return returned_ == 1; }));
  ticks_.Tick();
  ASSERT_EQ(sampler_.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(Reconciled().empty());
  EXPECT_EQ(Queries(), 1);
  query_tasks_.clear();  // the query task ended with the sampler
}

TEST_F(PeerSamplerTest, EndsWithItsContextAndTakesItsQueryTaskAlong) {
  Start();
  ASSERT_TRUE(WaitFor([&] { return reconciled_.size() == 1; }));
  cancel_.Cancel();
  ASSERT_EQ(sampler_.wait_for(30s), std::future_status::ready);
  query_tasks_.clear();  // joins: the query task ended with the sampler
}

TEST(SteadyPeerSampleTicksTest, TicksOnThePeriodAndReturnsEarlyForABell) {
  Doorbell bell;
  auto ticks = NewSteadyPeerSampleTicks(20ms);
  const SteadyTime start = SteadyClock::now();
  EXPECT_TRUE(ticks->Wait(Context(), bell));
  EXPECT_GE(SteadyClock::now() - start, 20ms);
  bell.Ring();
  EXPECT_FALSE(ticks->Wait(Context(), bell)) << "a ring is no tick";
  EXPECT_TRUE(ticks->Wait(Context(), bell));
  auto [ended, cancel] = WithCancel(Context());
  cancel.Cancel();
  EXPECT_FALSE(ticks->Wait(ended, bell));
}

}  // namespace
}  // namespace vx::wifi::testing
