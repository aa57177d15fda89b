/*
 * Checks that the gate admits one uploader at a time and that waiting for it respects the caller's
 * context. Acquire yields a Pass whose destruction returns the token, so the tests end a holder's
 * turn by destroying its pass. The last test holds a reporter's own gate to show that FlushContext
 * goes through it.
 */
#include "telemetry/flush_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::milliseconds;

TEST(FlushGateTest, OneHolderAtATime) {
  FlushGate gate;
  auto held = gate.Acquire(Context());
  ASSERT_TRUE(held.ok());

  auto [ctx, cancel] = WithTimeout(Context(), milliseconds(20));
  auto second = gate.Acquire(ctx);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(Is(second.error(), DeadlineExceeded()));

  { auto released = std::move(*held); }
  // The temporary pass is destroyed at the end of this statement, so the token is free again.
  EXPECT_TRUE(gate.Acquire(Context()).ok());
  // Counts successful acquisitions, the first and the third; the timed-out one adds nothing.
  EXPECT_EQ(gate.passes(), 2u);
}

TEST(FlushGateTest, WaiterProceedsWhenTheTokenComesBack) {
  FlushGate gate;
  // Kept in an optional so that reset() can give the token back at a chosen moment.
  std::optional<FlushGate::Pass> held(std::move(*gate.Acquire(Context())));
  std::atomic<bool> through{false};
  std::jthread waiter([&] {
    auto pass = gate.Acquire(Context());
    through = pass.ok();
  });
  held.reset();
  waiter.join();
  EXPECT_TRUE(through);
}

TEST(FlushGateTest, EndedContextIsRefusedEvenWhenTheTokenIsFree) {
  FlushGate gate;
  auto [ctx, cancel] = WithCancel(Context());
  cancel.Cancel();
  auto pass = gate.Acquire(ctx);
  ASSERT_FALSE(pass.ok());
  EXPECT_TRUE(Is(pass.error(), ContextCanceled()));
  EXPECT_EQ(gate.passes(), 0u);
  EXPECT_TRUE(gate.Acquire(Context()).ok()) << "the refusal did not take the token";
}

TEST(FlushGateTest, ConcurrentUploadersNeverOverlap) {
  FlushGate gate;
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  {
    std::vector<std::jthread> uploaders;
    for (int t = 0; t < 8; ++t) {
      uploaders.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          auto pass = gate.Acquire(Context());
          ASSERT_TRUE(pass.ok());
          int now = ++inside;
          int seen = most.load();
          // Raises the recorded maximum without a lock. A failed exchange reloads seen, and the
          // loop stops once another thread has stored a value at least as high.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          --inside;
        }
      });
    }
  }
  // Read after the block above has joined the threads, so no uploader can still change it.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(gate.passes(), 400u);
}

class ReporterFlushGateTest : public ReporterTest {};

TEST_F(ReporterFlushGateTest, FlushWaitsForTheGateWithinItsContext) {
  Reporter r = Make();
  r.SetToken("token");
  r.Emit("s", kResultOk, "", "", {});
  auto held = Core(r).gate.Acquire(Context());
  ASSERT_TRUE(held.ok());

  auto [ctx, cancel] = WithTimeout(Context(), milliseconds(20));
  Error err = r.FlushContext(ctx);
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.text();
  EXPECT_EQ(Buffered(r).size(), 1u);

  { auto released = std::move(*held); }
  // The count is cumulative, so the pass taken by hand above has to be discounted.
  const uint64_t before = Core(r).gate.passes();
  (void)r.FlushContext(Context());
  EXPECT_EQ(Core(r).gate.passes(), before + 2) << "engine events, then funnel records";
}

}  // namespace
}  // namespace vx::telemetry
