/*
 * Runs a reporter's worker loop on a detached thread and observes it through the flush gate's pass
 * counter, the pending flush request and a future that becomes ready when Run returns. The flush
 * period decides what may wake the worker: a few milliseconds let the timer do it, an hour leaves
 * it to explicit requests. Tests start the worker, request flushes or hold the gate themselves,
 * then close the reporter or cancel the context and wait for the thread to end. Closing past a
 * deadline and setting the token are tested without a worker.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/fs.h"
#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Each flush passes the gate twice, engine events and then funnel records,
// also when nothing waits: the counts below rely on it.
constexpr uint64_t kPassesPerFlush = 2;

// Must be the file that the fixture's reporters spool to, since a test below reads it directly to
// compare its contents.
constexpr const char* kSpoolPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";

// The worker on its own thread; `ended` is ready once Run returns. A
// worker that never ends fails its test and is left behind rather than
// hanging the run.
struct Worker {
  // `ended` is initialised from `done`, so `done` has to be declared first. The promise is shared
  // with the detached thread, which can then still signal it after the test has dropped its
  // Worker.
  std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
};

class WorkerTest : public ReporterTest {
 protected:
  Reporter MakeWithPeriod(SteadyDuration every) {
    ReporterOptions options;
    options.flush_every = every;
    return Make(std::move(options));
  }
  static Worker Start(const Reporter& r, const Context& ctx = {}) {
    Worker w;
    // The thread takes copies, because being detached it may outlive the caller's objects. The
    // lambda is mutable so that it can reset its reporter.
    std::thread([reporter = r, ctx, done = w.done]() mutable {
      reporter.Run(ctx);
      reporter = Reporter();  // the test may end at the signal: let go of the core first
      done->set_value();
    }).detach();
    return w;
  }
  static bool Ended(Worker& worker) {
    return worker.ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  static uint64_t Passes(const Reporter& r) { return Core(r).gate.passes(); }
};

TEST_F(WorkerTest, FlushesEveryPeriod) {
  Reporter r = MakeWithPeriod(milliseconds(5));
  auto worker = Start(r);
  // Three periods with two passes each make at least 6 passes.
  EXPECT_TRUE(Eventually([&] { return Passes(r) >= 3 * kPassesPerFlush; }));
  r.Close();
  EXPECT_TRUE(Ended(worker));
}

TEST_F(WorkerTest, FlushRequestWakesTheWorker) {
  Reporter r = MakeWithPeriod(hours(1));
  auto worker = Start(r);
  r.Flush();
  EXPECT_TRUE(Eventually([&] { return Passes(r) >= kPassesPerFlush; }));
  r.Close();
  EXPECT_TRUE(Ended(worker));
}

TEST_F(WorkerTest, RequestsWhileBusyLeadToOneFurtherFlush) {
  Reporter r = MakeWithPeriod(hours(1));
  std::optional<FlushGate::Pass> busy(std::move(*Core(r).gate.Acquire(Context())));
  // Read after the test has taken its own pass, so that whatever is counted above it belongs to
  // the worker.
  const uint64_t before = Passes(r);
  auto worker = Start(r);
  r.Flush();
  // The worker took the request and now waits for the gate.
  ASSERT_TRUE(Eventually([&] { return !FlushPending(r); }));
  r.Flush();
  r.Flush();
  // Freeing the gate lets the first flush finish with 2 passes. The two requests made meanwhile
  // merge into one more flush, which gives before + 4.
  busy.reset();
  ASSERT_TRUE(Eventually([&] { return Passes(r) >= before + 2 * kPassesPerFlush; }));
  ASSERT_TRUE(Eventually([&] { return !FlushPending(r); }));
  r.Close();
  ASSERT_TRUE(Ended(worker));
  // An exact count is possible once the worker has ended; a flush for each of the three requests
  // would have given before + 6.
  EXPECT_EQ(Passes(r), before + 2 * kPassesPerFlush);
}

TEST_F(WorkerTest, CloseEndsTheWorkerWhileItWaitsForTheGate) {
  Reporter r = MakeWithPeriod(hours(1));
  // The pass is held until the test returns, so the worker cannot get through the gate and has to
  // end by Close.
  auto held = Core(r).gate.Acquire(Context());
  ASSERT_TRUE(held.ok());
  auto worker = Start(r);
  r.Flush();
  ASSERT_TRUE(Eventually([&] { return !FlushPending(r); }));
  r.Close();
  EXPECT_TRUE(Ended(worker));
  EXPECT_EQ(client_log_->closes(), 1);
}

TEST_F(WorkerTest, EndOfItsContextEndsTheWorker) {
  Reporter r = MakeWithPeriod(hours(1));
  auto [ctx, cancel] = WithCancel(Context());
  auto worker = Start(r, ctx);
  cancel.Cancel();
  EXPECT_TRUE(Ended(worker));
  // The reporter itself is still open: a new worker runs.
  auto again = Start(r);
  r.Flush();
  EXPECT_TRUE(Eventually([&] { return Passes(r) >= kPassesPerFlush; }));
  r.Close();
  EXPECT_TRUE(Ended(again));
}

TEST_F(WorkerTest, RunAfterCloseReturnsAtOnce) {
  Reporter r = MakeWithPeriod(milliseconds(1));
  r.Close();
  auto worker = Start(r);
  EXPECT_TRUE(Ended(worker));
}

TEST_F(WorkerTest, CloseThenCloseContextStopsOnceAndStillFlushes) {
  Reporter r = MakeWithPeriod(hours(1));
  auto worker = Start(r);
  r.Close();
  ASSERT_TRUE(Ended(worker));
  const uint64_t before = Passes(r);
  // The worker is gone by now, so the final flush and its two passes come from this call itself.
  EXPECT_FALSE(r.CloseContext(Context()));
  EXPECT_EQ(Passes(r), before + kPassesPerFlush);
  EXPECT_EQ(client_log_->closes(), 2) << "Close, then CloseContext waits for the writer";
}

TEST_F(WorkerTest, CloseContextPastItsDeadlineReportsItAndKeepsTheEvents) {
  Reporter r = MakeWithPeriod(hours(1));
  r.SetToken("token");
  for (int i = 0; i < 3; ++i) r.Emit("s", kResultOk, "", "", {});
  // Emit has already written the spool, so this is its state before closing.
  auto spooled = fs::ReadFile(kSpoolPath);
  ASSERT_TRUE(spooled.ok()) << spooled.error().text();
  // The deadline lies 1 ms in the past, so the context has ended before the call starts.
  auto [ctx, cancel] = WithDeadline(Context(), SteadyClock::now() - milliseconds(1));
  Error err = r.CloseContext(ctx);
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.text();
  EXPECT_EQ(Buffered(r).size(), 3u);
  EXPECT_EQ(Spooled(r).size(), 3u);
  auto after = fs::ReadFile(kSpoolPath);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(*after, *spooled) << "the spool file is left as it was";
}

TEST_F(WorkerTest, TokenReleasesWaitingEventsOnlyWhenSet) {
  Reporter r = MakeWithPeriod(hours(1));
  r.SetToken("");
  EXPECT_FALSE(FlushPending(r)) << "an empty token asks for nothing";
  r.SetToken("t-1");
  EXPECT_TRUE(FlushPending(r));
  EXPECT_EQ(Core(r).token, "t-1");
  // No worker runs here to take the request, so it is dropped by hand; otherwise the last check
  // would still find it.
  DropFlushRequest(r);
  r.SetToken("");
  EXPECT_EQ(Core(r).token, "");
  EXPECT_FALSE(FlushPending(r));
}

}  // namespace
}  // namespace vx::telemetry
