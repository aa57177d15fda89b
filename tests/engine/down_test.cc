// A down in every state: what it ends, the last usage report within its
// limit, the instance's close, and the disconnect event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace vx::engine {
namespace {

class DownTest : public EngineTest {
 protected:
  // What a test needs to look at after the down: the attempt for its epoch and run, and the two
  // fakes for their call counts.
  struct Parts {
    EngineTestPeer::Attempt attempt;
    std::shared_ptr<FakeInstance> instance;
    std::shared_ptr<FakeUsageReport> traffic;
  };
  // Into "connected" with the given instance and accounting.
  Parts Connected(Engine& e, std::shared_ptr<FakeInstance> instance,
                  std::shared_ptr<FakeUsageReport> traffic) {
    // Goes through the same steps as a connect: begin an attempt, record the instance, then record
    // the connection with its accounting. Each step passes the attempt's own epoch and run. The
    // fakes are shared with the engine, so their counts can still be read after it lets go of
    // them.
    Parts p{.instance = std::move(instance), .traffic = std::move(traffic)};
    auto attempt = EngineTestPeer::BeginPreparation(e, Context());
    EXPECT_TRUE(attempt.ok());
    p.attempt = *attempt;
    EXPECT_TRUE(EngineTestPeer::RecordDataplane(e, p.attempt.epoch, p.attempt.run,
                                                {.instance = p.instance, .schema_version = 1}));
    EXPECT_TRUE(EngineTestPeer::RecordConnected(e, p.attempt.epoch, p.attempt.run, HashNodeTag("n"),
                                                p.traffic));
    return p;
  }
};

TEST_F(DownTest, WhileDisconnectedOnlyAdvancesTheGeneration) {
  auto engine = Make();
  EXPECT_FALSE(engine->Down());
  // The epoch moves from 0 to 1 even though there was nothing to end, so work begun under the
  // earlier number no longer matches.
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), 1u);
  EXPECT_EQ(engine->Status(), engine::Status{});
  EXPECT_EQ(console_.Lines(), std::vector<std::string>{"[engine] 已断开\n"});
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
}

TEST_F(DownTest, InErrorClearsTheErrorWithoutAnEvent) {
  auto engine = Make();
  auto attempt = EngineTestPeer::BeginPreparation(*engine, Context());
  ASSERT_TRUE(attempt.ok());
  (void)EngineTestPeer::FailUp(*engine, attempt->epoch, kCodeFetchConfig, MakeError("x"));
  // The attempt failed before it connected, so clearing it ends no connected period and emits no
  // disconnect event.
  EXPECT_FALSE(engine->Down());
  EXPECT_EQ(engine->Status(), engine::Status{});
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
}

TEST_F(DownTest, WhileConnectingEndsTheRunAndClosesTheInstance) {
  auto engine = Make();
  auto attempt = EngineTestPeer::BeginPreparation(*engine, Context());
  ASSERT_TRUE(attempt.ok());
  auto instance = std::make_shared<FakeInstance>();
  ASSERT_TRUE(EngineTestPeer::RecordDataplane(*engine, attempt->epoch, attempt->run,
                                              {.instance = instance, .schema_version = 1}));
  EXPECT_FALSE(engine->DownInCurrentSession());
  // The test's handle to the run sees it end, which is how work still going on under this attempt
  // learns of the down.
  EXPECT_TRUE(attempt->run->Done());
  // Exactly one close: a recorded instance is closed by the down even though the connection was
  // never completed.
  EXPECT_EQ(instance->closes(), 1);
  EXPECT_EQ(engine->Status(), engine::Status{});
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
}

TEST_F(DownTest, AfterAConnectedPeriodReportsClosesAndEmitsDisconnect) {
  auto engine = Make();
  Parts p =
      Connected(*engine, std::make_shared<FakeInstance>(), std::make_shared<FakeUsageReport>());
  EXPECT_FALSE(engine->Down());
  // The final usage report is sent once, from the accounting handed over when the connection was
  // recorded.
  EXPECT_EQ(p.traffic->reports(), 1);
  EXPECT_EQ(p.instance->closes(), 1);
  EXPECT_TRUE(p.attempt.run->Done());
  EXPECT_EQ(engine->Status(), engine::Status{});
  ASSERT_EQ(EventsOf(*engine, "disconnect").size(), 1u);
  EXPECT_EQ(EventsOf(*engine, "disconnect")[0].result, "ok");
  EXPECT_TRUE(console_.Has("[engine] 已断开\n"));
}

TEST_F(DownTest, InTheCurrentSessionSendsNoDisconnectEvent) {
  auto engine = Make();
  Parts p =
      Connected(*engine, std::make_shared<FakeInstance>(), std::make_shared<FakeUsageReport>());
  // Does the same work as Down, with one report and one close; the difference checked here is the
  // missing disconnect event.
  EXPECT_FALSE(engine->DownInCurrentSession());
  EXPECT_EQ(p.traffic->reports(), 1);
  EXPECT_EQ(p.instance->closes(), 1);
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
}

TEST_F(DownTest, AFinalReportThatOutlastsItsLimitIsLeftPendingAndTheDownGoesOn) {
  Options o = TestOptions();
  // The fake report holds until it is cut off, so the limit is kept short to let the test finish
  // quickly.
  o.limits.final_report_timeout = 50ms;
  auto engine = Make(std::move(o));
  Parts p = Connected(*engine, std::make_shared<FakeInstance>(),
                      std::make_shared<FakeUsageReport>(Error(), /*hold=*/true));
  // The timed-out report is logged and left for a later replay. It doesn't fail the down: the
  // instance is still closed and the disconnect event still goes out.
  EXPECT_FALSE(engine->Down());
  EXPECT_EQ(p.traffic->reports(), 1);
  EXPECT_EQ(p.instance->closes(), 1);
  EXPECT_TRUE(
      console_.Has("[engine] 计费尾报未确认，已保留 pending 待重放: context deadline exceeded\n"));
  EXPECT_EQ(EventsOf(*engine, "disconnect").size(), 1u);
}

TEST_F(DownTest, AFailingCloseIsReturnedAfterTheStateIsAlreadyDisconnected) {
  auto engine = Make();
  Parts p = Connected(*engine, std::make_shared<FakeInstance>(MakeError("close refused")),
                      std::make_shared<FakeUsageReport>(MakeError("unacknowledged")));
  // Both the report and the close fail here. The report's error is just logged, and the close's
  // error is the one returned.
  Error err = engine->Down();
  EXPECT_EQ(err.text(), "close refused");
  EXPECT_EQ(engine->Status(), engine::Status{});
  // The state is reset and the epoch advanced by one despite the failed close, so the caller gets
  // an error from an engine that already reads as disconnected.
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), p.attempt.epoch + 1);
  // The event and the closing console line stand for a completed down, so a failed close leaves
  // out both.
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
  EXPECT_FALSE(console_.Has("[engine] 已断开\n"));
  EXPECT_TRUE(console_.Has("[engine] 计费尾报未确认，已保留 pending 待重放: unacknowledged\n"));
}

TEST_F(DownTest, DiscardsAnOutstandingPreparation) {
  auto engine = Make();
  auto attempt = EngineTestPeer::BeginPreparation(*engine, Context());
  ASSERT_TRUE(attempt.ok());
  auto prepared = std::make_shared<Prepared>(PreparedContents{
      .owner = engine.get(), .epoch = attempt->epoch, .run = attempt->run, .config = "{}"});
  // Storing is what lets the down reach the preparation. Its "{}" configuration is not read,
  // because no start takes place.
  ASSERT_TRUE(EngineTestPeer::StorePrepared(*engine, attempt->epoch, attempt->run, prepared));
  EXPECT_FALSE(engine->Down());
  // The owner is right and nobody took the preparation before, so the refusal comes from the down
  // having used it up. A start arriving late with it would be turned away in the same way.
  auto taken = prepared->Take(engine.get());
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().text(), "prepared engine configuration already consumed");
}

}  // namespace
}  // namespace vx::engine
