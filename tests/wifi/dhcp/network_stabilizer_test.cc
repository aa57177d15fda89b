// The network stabiliser's rounds with a recording wait (no time passes),
// and the composed barrier it runs on the authority.
#include "wifi/dhcp/network_stabilizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authority_fixture.h"

namespace vx::wifi::testing {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Each step records its name; a step's answers come from a list, the last
// one repeating.
class Script {
 public:
  // The returned step captures this script, so the script must outlive it. The position sits
  // behind a shared pointer, so copies of the step advance together. An empty list means success
  // on each call; {kConfigureFailed, {}} fails the first call and succeeds on the second and later
  // ones.
  NetworkStep Step(std::string name, std::vector<Error> answers) {
    return [this, name, answers, n = std::make_shared<std::size_t>(0)](const Context&) {
      calls.push_back(name);
      // The index is clamped to the last answer while the counter keeps growing. The conditional
      // yields a temporary, which the reference keeps alive until the return copies it.
      const Error& e = answers.empty() ? Error() : answers[std::min(*n, answers.size() - 1)];
      ++*n;
      return e;
    };
  }
  // `fail_at` counts waits from zero. At that wait the canceller, if given, ends the context
  // first, so the real WaitDhcpContext returns its own error without sleeping for `d`.
  NetworkWait Wait(std::optional<std::size_t> fail_at = std::nullopt, Canceller* cancel = nullptr) {
    return [this, fail_at, cancel](const Context& ctx, SteadyDuration d) -> Error {
      waited.push_back(duration_cast<milliseconds>(d));
      calls.push_back("wait");
      // The current wait is already recorded here, hence the + 1: with fail_at 2, the third wait
      // makes the size 3.
      if (fail_at && waited.size() == *fail_at + 1) {
        if (cancel != nullptr) cancel->Cancel();
        return WaitDhcpContext(ctx, d);
      }
      return {};
    };
  }
  milliseconds Total() const {
    milliseconds t{0};
    for (auto w : waited) t += w;
    return t;
  }

  std::vector<std::string> calls;
  std::vector<milliseconds> waited;
};

// Named constants, so a test can hand one to a step and later look for the same error in the
// result with Is.
const Error kConfigureFailed = MakeError("enable bypass failed");
const Error kBarrierFailed = MakeError("bypass not intact");

TEST(StabilizeDhcpNetworkTest, AConfigureThatFailsOnceSettlesInTwoRounds) {
  Script s;
  Error err = StabilizeDhcpNetwork(Context::Background(), s.Step("stop", {}),
                                   s.Step("configure", {kConfigureFailed, {}}),
                                   s.Step("barrier", {}), s.Wait());
  EXPECT_FALSE(err) << err.text();
  // Three waits add up to this: one in the first round, two in the second.
  EXPECT_EQ(s.Total(), milliseconds(2300));
  // A failed configure skips the second wait and the barrier of its round, and the next round
  // starts again from stop.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"stop", "wait", "configure", "stop", "wait",
                                               "configure", "wait", "barrier"}));
}

TEST(StabilizeDhcpNetworkTest, ABarrierThatAlwaysFailsEndsAfterThreeRounds) {
  Script s;
  Error err = StabilizeDhcpNetwork(
      Context::Background(), s.Step("stop", {}), s.Step("configure", {}),
      s.Step("barrier", {MakeError("b1"), MakeError("b2"), kBarrierFailed}), s.Wait());
  // Three full rounds of two waits each, with no extra wait between rounds.
  EXPECT_EQ(s.Total(), milliseconds(6150));
  // Only the last round's error is reported; b1 and b2 were replaced along the way.
  EXPECT_EQ(err.text(),
            "第3轮最终 barrier: bypass not intact\n"
            "DHCP 网络在 3 轮 stop→重配→barrier 后仍不稳定");
  EXPECT_TRUE(Is(err, kBarrierFailed));
}

TEST(StabilizeDhcpNetworkTest, AFailedStopEndsTheLoopAtOnceWithItsErrorAlone) {
  Script s;
  const Error stop_failed = MakeError("SharedAccess refused");
  // The first stop succeeds and configure fails, which leads to a second round, where stop fails.
  Error err = StabilizeDhcpNetwork(Context::Background(), s.Step("stop", {{}, stop_failed}),
                                   s.Step("configure", {kConfigureFailed}), s.Step("barrier", {}),
                                   s.Wait());
  EXPECT_EQ(err.text(), "第2轮重新停止 SharedAccess: SharedAccess refused");
  EXPECT_FALSE(Is(err, kConfigureFailed)) << "the remembered error is left out";
  // Nothing follows the failed stop, neither a wait nor a third round.
  EXPECT_EQ(s.calls, (std::vector<std::string>{"stop", "wait", "configure", "stop"}));
}

TEST(StabilizeDhcpNetworkTest, AContextEndingMidWaitFailsAtOnceAfterThePreviousRoundsError) {
  Script s;
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The third wait: the second round's first.
  Error err =
      StabilizeDhcpNetwork(ctx, s.Step("stop", {}), s.Step("configure", {}),
                           s.Step("barrier", {kBarrierFailed, {}}), s.Wait(/*fail_at=*/2, &cancel));
  // Unlike a failed stop, a wait cut short keeps the previous round's error, on the line before
  // its own.
  EXPECT_EQ(err.text(),
            "第1轮最终 barrier: bypass not intact\n"
            "DHCP 网络收敛等待超时: context canceled");
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_EQ(s.calls.back(), "wait");

  // The context is already cancelled, so a fresh script shows that it is checked before the first
  // stop. The message differs from that of an interrupted wait.
  Script ended;
  Error done = StabilizeDhcpNetwork(ctx, ended.Step("stop", {}), ended.Step("configure", {}),
                                    ended.Step("barrier", {}), ended.Wait());
  EXPECT_EQ(done.text(), "DHCP 网络收敛超过总时限: context canceled");
  EXPECT_TRUE(ended.calls.empty());
}

TEST(WaitDhcpContextTest, SleepsUnlessTheContextEnds) {
  EXPECT_FALSE(WaitDhcpContext(Context::Background(), milliseconds(1)));
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(1));
  // The 1 ms deadline has to cut the hour short; a plain sleep would hang the test.
  Error err = WaitDhcpContext(ctx, std::chrono::hours(1));
  EXPECT_EQ(err.text(), "DHCP 网络收敛等待超时: context deadline exceeded");
}

// The composed barrier on a held authority.
class ComposedBarrierTest : public AuthorityTest {};

TEST_F(ComposedBarrierTest, SharingThenTheAuthorityThenTheCallersBarrier) {
  DeclareSharedAccess(win::SERVICE_STOPPED);
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, SelfPid()));
  std::vector<std::string> order;
  // The barrier's callbacks capture these by reference, so changing them between calls changes the
  // answers of the barrier already composed.
  Result<bool> sharing = false;
  Error own;
  NetworkStep barrier = ComposeDhcpBarrier(
      *authority,
      [&](const Context&) -> Result<bool> {
        order.push_back("sharing");
        return sharing;
      },
      [&](const Context&) {
        order.push_back("bypass");
        return own;
      });

  EXPECT_FALSE(barrier(Context::Background()));
  EXPECT_EQ(order, (std::vector<std::string>{"sharing", "bypass"}));

  // Sharing is still off, so the run gets as far as the caller's barrier, whose error must stay
  // matchable.
  own = kBarrierFailed;
  EXPECT_TRUE(Is(barrier(Context::Background()), kBarrierFailed));

  sharing = true;
  // The two runs above left four entries; cleared, the list shows this run alone.
  order.clear();
  Error shared = barrier(Context::Background());
  EXPECT_EQ(shared.text(), "SharedAccess 被网络触发器重新启动：检测到活动 Windows 网络共享");
  EXPECT_TRUE(Is(shared, ErrSharedAccessRetriggered()));
  // Detected sharing ends the barrier before the caller's part runs.
  EXPECT_EQ(order, std::vector<std::string>{"sharing"});

  // An inspection that cannot tell fails the round, and is no trigger.
  sharing = MakeError("helper timed out");
  Error unknown = barrier(Context::Background());
  EXPECT_EQ(unknown.text(), "检查 Windows 网络共享失败: helper timed out");
  EXPECT_FALSE(Is(unknown, ErrSharedAccessRetriggered()));

  // A SharedAccess that came back is matched through the stabiliser too.
  sharing = false;
  // With sharing off again and `own` still holding kBarrierFailed, a retrigger error can come only
  // from the authority's check, which therefore runs before the caller's barrier.
  ASSERT_TRUE(win::sim::SetService(
      {.name = "SharedAccess", .state = win::SERVICE_START_PENDING, .pending_queries = -1}));
  Script s;
  Error err = StabilizeDhcpNetwork(Context::Background(), s.Step("stop", {}),
                                   s.Step("configure", {}), barrier, s.Wait());
  EXPECT_TRUE(Is(err, ErrSharedAccessRetriggered())) << err.text();
  // The service goes back to stopped and the listener is removed before the authority closes.
  ASSERT_TRUE(win::sim::SetService(SharedAccessSpec(win::SERVICE_STOPPED)));
  ASSERT_TRUE(win::sim::RemoveUdpListeners(67, SelfPid()));
  (void)authority->Close();
}

}  // namespace
}  // namespace vx::wifi::testing
