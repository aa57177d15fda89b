// The generation rule: a down that arrives while a connect is in flight
// wins, and whatever the connect does afterwards changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "engine_fixture.h"

namespace vx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A point a connect stops at until the test lets it go on.
class Gate {
 public:
  // Runs on the connect's thread. Both flags stay set once raised, so a release that comes before
  // the arrival is not lost: the wait then returns at once. After 30 seconds the connect goes on
  // unreleased, so a test that stopped early can still join its thread.
  void Arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [&] { return released_; });
  }
  // False when no connect arrived within 30 seconds, which lets the test fail instead of hanging.
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return arrived_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool released_ = false;
};

// Each value names the gap that the down falls into: before the store of the preparation, between
// taking the prepared contents and recording the dataplane, or between that record and the
// connected one.
enum class Phase { kFetch, kStart, kAfterStart };

// Stand-ins for the two halves of a connect, built on the engine's own
// transitions, stopping at the gate of one phase. What each late step got
// back is kept.
class ScriptedConnect {
 public:
  explicit ScriptedConnect(Phase stop_at) : stop_at_(stop_at) {}

  // Both steps capture this object by pointer, so it has to outlive the engine's use of them.
  Steps MakeSteps() {
    return {.prepare = [this](Engine& e, const Context& ctx,
                              bool) -> Result<std::shared_ptr<Prepared>> {
              auto attempt = EngineTestPeer::BeginPreparation(e, ctx);
              if (!attempt.ok()) return attempt.error();
              // The attempt already carries its generation here, so a down at this gate makes the
              // store below arrive with an old one.
              if (stop_at_ == Phase::kFetch) gate.Arrive();
              auto prepared = std::make_shared<Prepared>(PreparedContents{
                  .owner = &e, .epoch = attempt->epoch, .run = attempt->run, .config = "{}"});
              late_store = EngineTestPeer::StorePrepared(e, attempt->epoch, attempt->run, prepared);
              if (late_store) return prepared;
              // A refused store leaves the contents with this step, which discards them. The run
              // is cancelled before its context is read, so that the context has a cancellation to
              // hand on as the cause.
              prepared->Discard();
              attempt->run->Cancel();
              return EngineTestPeer::CancelUp(e, attempt->epoch, attempt->run->ctx().Err());
            },
            .start_prepared = [this](Engine& e, const Context&,
                                     std::shared_ptr<Prepared> prepared) -> Error {
              // The snapshot carries the generation and run of the preparation, and both records
              // below are made under these, not under whatever is current by then.
              auto snapshot = TakePrepared(prepared, &e);
              if (!snapshot.ok()) return snapshot.error();
              if (stop_at_ == Phase::kStart) gate.Arrive();
              instance = std::make_shared<FakeInstance>();
              late_record =
                  EngineTestPeer::RecordDataplane(e, snapshot->epoch, snapshot->cancel,
                                                  {.instance = instance, .schema_version = 1});
              // The engine did not take the instance, so nobody else will close it. With a down at
              // kStart this is the one close the test counts.
              if (!late_record) {
                (void)instance->Close();
                return CancelledError(ContextCanceled());
              }
              if (stop_at_ == Phase::kAfterStart) gate.Arrive();
              late_connected = EngineTestPeer::RecordConnected(e, snapshot->epoch, snapshot->cancel,
                                                               HashNodeTag("node-a"), nullptr);
              // No close here: the instance was recorded with the engine, and the down that ended
              // the connect closed it. Another close would make two where the case expects one.
              if (!late_connected) return CancelledError(ContextCanceled());
              return {};
            }};
  }

  Gate gate;
  std::shared_ptr<FakeInstance> instance;
  // False means either refused or never reached, so a refusal at one step leaves the later results
  // false too.
  bool late_store = false;
  bool late_record = false;
  bool late_connected = false;

 private:
  Phase stop_at_;
};

struct DownCase {
  const char* name;
  Phase down_at;
  bool store_refused;   // the preparation's store found the generation gone
  bool record_refused;  // the dataplane's record did
  bool connect_refused;
  int instance_closes;  // by the down or by the start that found itself late
};

class DownDuringConnectTest : public EngineTest, public ::testing::WithParamInterface<DownCase> {};

TEST_P(DownDuringConnectTest, TheDownWinsAndTheLateStepChangesNothing) {
  const DownCase& c = GetParam();
  // Declared before the engine, so it is destroyed after the engine that holds its steps.
  ScriptedConnect connect(c.down_at);
  Options o = TestOptions();
  o.steps = connect.MakeSteps();
  auto engine = Make(std::move(o));

  // Written by the connect's thread and read only after the join.
  Error up_result;
  std::jthread up([&] { up_result = engine->Up(); });
  ASSERT_TRUE(connect.gate.WaitArrived());
  EXPECT_EQ(engine->Status().state, kStateConnecting);
  // Read while the connect is held, so the one step forward checked below can only come from the
  // down.
  const uint64_t before = EngineTestPeer::Epoch(*engine);

  EXPECT_FALSE(engine->Down());
  // The connect is still at the gate here: the down has to reach the disconnected state without
  // help from the step it interrupted.
  EXPECT_EQ(engine->Status(), engine::Status{});
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), before + 1);

  connect.gate.Release();
  up.join();
  EXPECT_THAT(up_result.text(), StartsWith("连接已取消: "));
  EXPECT_TRUE(Is(up_result, ContextCanceled()));
  EXPECT_EQ(CodeOf(up_result), "");

  // For a down at kStart, store_refused is false and record_refused true, so late_store must be
  // true and late_record false. At kAfterStart both are true and only the connected record is
  // refused.
  EXPECT_EQ(connect.late_store, !c.store_refused);
  EXPECT_EQ(connect.late_record, !c.store_refused && !c.record_refused);
  EXPECT_EQ(connect.late_connected, false);
  EXPECT_EQ(engine->Status(), engine::Status{});
  // Still one step forward: the late connect's own cancellation must not advance the generation
  // again.
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), before + 1);
  EXPECT_FALSE(EngineTestPeer::HoldsInstance(*engine));
  EXPECT_FALSE(EngineTestPeer::HoldsPrepared(*engine));
  // A down during the fetch ends the connect before the start step runs, so there is no instance
  // to count.
  if (connect.instance) {
    EXPECT_EQ(connect.instance->closes(), c.instance_closes);
  }
  EXPECT_TRUE(EventsOf(*engine, "disconnect").empty());
}

// The single close has a different source in the last two rows: the late start closes the instance
// it could not record, while the down closes one already recorded.
INSTANTIATE_TEST_SUITE_P(
    Phases, DownDuringConnectTest,
    ::testing::Values(DownCase{"DuringTheFetch", Phase::kFetch, true, true, true, 0},
                      DownCase{"DuringTheStart", Phase::kStart, false, true, true, 1},
                      DownCase{"AfterTheStart", Phase::kAfterStart, false, false, true, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// A connect left in "connecting" by the halves, for the transitions below.
struct Connecting {
  EngineTestPeer::Attempt attempt;
  std::shared_ptr<FakeInstance> instance = std::make_shared<FakeInstance>();
};

// Goes straight from the begun attempt to the dataplane record, with no prepared contents stored
// and no thread, so the tests below call the transitions in a fixed order.
Connecting StartConnecting(Engine& e) {
  Connecting c;
  auto attempt = EngineTestPeer::BeginPreparation(e, Context());
  EXPECT_TRUE(attempt.ok()) << attempt.error().text();
  c.attempt = *attempt;
  EXPECT_TRUE(EngineTestPeer::RecordDataplane(e, c.attempt.epoch, c.attempt.run,
                                              {.instance = c.instance, .schema_version = 1}));
  return c;
}

TEST_F(EngineTest, CancelOfTheCurrentConnectEndsItDisconnectedAndAdvancesTheGeneration) {
  auto engine = Make();
  Connecting c = StartConnecting(*engine);
  const uint64_t g = c.attempt.epoch;

  Error err = EngineTestPeer::CancelUp(*engine, g, DeadlineExceeded());
  EXPECT_EQ(err.text(), "连接已取消: context deadline exceeded");
  EXPECT_TRUE(Is(err, DeadlineExceeded()));
  // A cancelled connect ends in the default status and keeps no error text, unlike a failed one.
  EXPECT_EQ(engine->Status(), engine::Status{});
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), g + 1);
  EXPECT_EQ(c.instance->closes(), 1);
  EXPECT_TRUE(c.attempt.run->Done());

  // A missing cause reads as the standard cancellation.
  Connecting again = StartConnecting(*engine);
  EXPECT_EQ(EngineTestPeer::CancelUp(*engine, again.attempt.epoch, Error()).text(),
            "连接已取消: context canceled");
}

TEST_F(EngineTest, FailureOfTheCurrentConnectLeavesErrorWithoutAdvancingTheGeneration) {
  auto engine = Make();
  Connecting c = StartConnecting(*engine);
  const uint64_t g = c.attempt.epoch;

  Error err = EngineTestPeer::FailUp(*engine, g, kCodeEngineLocal, MakeError("box refused"));
  EXPECT_EQ(err.text(), "box refused");
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  EXPECT_EQ(engine->Status(),
            (engine::Status{.state = State(kStateError), .error = "box refused"}));
  // The failure ends the run and closes the instance but keeps the generation; the error state
  // alone is enough for a new preparation to be accepted.
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), g);
  EXPECT_EQ(c.instance->closes(), 1);
  EXPECT_TRUE(c.attempt.run->Done());
  EXPECT_TRUE(console_.Has("[engine] 失败: box refused\n"));

  // The next connect is accepted.
  EXPECT_TRUE(EngineTestPeer::BeginPreparation(*engine, Context()).ok());
  EXPECT_EQ(engine->Status().state, kStateConnecting);
}

struct OlderGenerationCase {
  const char* name;
  bool fail;  // FailUp, else CancelUp
};

class OlderGenerationTest : public EngineTest,
                            public ::testing::WithParamInterface<OlderGenerationCase> {};

// The down ends the first connect and moves the generation on, so a transition under the first
// attempt's epoch is late while the second connect is current.
TEST_P(OlderGenerationTest, ChangesNothingAndReturnsTheCancellation) {
  auto engine = Make();
  Connecting first = StartConnecting(*engine);
  ASSERT_FALSE(engine->Down());
  Connecting second = StartConnecting(*engine);
  const engine::Status before = EngineTestPeer::Stored(*engine);
  const uint64_t epoch = EngineTestPeer::Epoch(*engine);

  // The late failure brings a code and a text of its own; neither may show in the returned error,
  // which reads the same as for a late cancel.
  Error err = GetParam().fail ? EngineTestPeer::FailUp(*engine, first.attempt.epoch,
                                                       kCodeFetchConfig, MakeError("late"))
                              : EngineTestPeer::CancelUp(*engine, first.attempt.epoch, Error());
  EXPECT_EQ(err.text(), "连接已取消: context canceled");
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_EQ(CodeOf(err), "");
  EXPECT_EQ(EngineTestPeer::Stored(*engine), before);
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), epoch);
  // The instance and run of the second connect must survive, since the late call names only the
  // first.
  EXPECT_EQ(second.instance->closes(), 0);
  EXPECT_FALSE(second.attempt.run->Done());
  EXPECT_TRUE(EngineTestPeer::HoldsInstance(*engine));
}

INSTANTIATE_TEST_SUITE_P(Transitions, OlderGenerationTest,
                         ::testing::Values(OlderGenerationCase{"Cancel", false},
                                           OlderGenerationCase{"Fail", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EngineTest, APreparationWhileConnectingOrConnectedIsRefusedAndChangesNothing) {
  auto engine = Make();
  Connecting c = StartConnecting(*engine);
  const uint64_t epoch = EngineTestPeer::Epoch(*engine);

  auto refused = EngineTestPeer::BeginPreparation(*engine, Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "已在 connecting 状态");
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), epoch);
  // The refusal must not disturb the connect in flight: its run goes on, and the connected record
  // below is still accepted under the same epoch.
  EXPECT_FALSE(c.attempt.run->Done());

  ASSERT_TRUE(EngineTestPeer::RecordConnected(*engine, c.attempt.epoch, c.attempt.run,
                                              HashNodeTag("n"), nullptr));
  refused = EngineTestPeer::BeginPreparation(*engine, Context());
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().text(), HasSubstr("已在 connected 状态"));
  EXPECT_TRUE(engine->Connected());
}

}  // namespace
}  // namespace vx::engine
