// The ready gate: "connected" only behind a node that passed selection
// with the route proof through the TUN, the baseline taken and the loops
// started once; how each failure and a down during the selection leave
// the engine, for both forms of the gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "dataplane_fixture.h"

namespace vx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Tests either use Started for a complete dataplane or record a partial one by hand through
// EngineTestPeer, to make a single step of the gate fail.
class ReadyGateTest : public DataplaneTest {
 protected:
  // An engine whose dataplane runs, waiting for the gate.
  std::unique_ptr<Engine> Started(Options o) {
    auto engine = Make(std::move(o));
    Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // here and the test goes on with the engine as it is.
    EXPECT_FALSE(err) << err.text();
    return engine;
  }
  std::unique_ptr<Engine> Started() { return Started(DataplaneOptions()); }
};

TEST_F(ReadyGateTest, ConnectsBehindTheSelectedNodeOnceTheRouteLeavesThroughTheTun) {
  selector_->run_proof = true;
  auto engine = Started();
  ASSERT_FALSE(engine->FinalizeReady());

  // Two questions are asked here: the outer value tells whether the proof ran at all, and the
  // inner error, empty on success, tells how it ended.
  ASSERT_TRUE(selector_->ProofResult());
  EXPECT_FALSE(*selector_->ProofResult()) << selector_->ProofResult()->text();
  Status s = engine->Status();
  EXPECT_EQ(s.state, kStateConnected);
  EXPECT_EQ(s.node, HashNodeTag("node-a"));
  auto span = EventsOf(*engine, "connectivity");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].result, "ok");
  // The delays belong to the connectivity event only. The engine_ready event below repeats the
  // node's identity and rank and adds the schema version. Both are compared whole, so a field that
  // moves between them fails the test.
  EXPECT_EQ(span[0].extra, (nlohmann::json{{"node_hash", HashNodeTag("node-a")},
                                           {"node_id", "0123456789ab"},
                                           {"config_generation_id", "00112233445566ff"},
                                           {"rank", 1},
                                           {"http_delay_ms", 42},
                                           {"udp_latency_ms", 7}}));
  auto ready = EventsOf(*engine, "engine_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].extra, (nlohmann::json{{"node_hash", HashNodeTag("node-a")},
                                            {"node_id", "0123456789ab"},
                                            {"config_generation_id", "00112233445566ff"},
                                            {"rank", 1},
                                            {"schema_version", 3}}));
  EXPECT_EQ(EventsOf(*engine, "node_selected").size(), 1u);  // the probe events reach telemetry
  EXPECT_TRUE(console_.Has("[engine] 已连接 schema_version=3 selector_rank=1\n"));

  // A second gate does nothing: no second selection or set of loops.
  ASSERT_FALSE(engine->FinalizeReady());
  ASSERT_FALSE(engine->FinalizeReadyForOwnedCarrier());
  // Still one selection after three calls, two of the one form and one of the other.
  EXPECT_EQ(selector_->selections.load(), 1);
  // The periodic loop may not be running yet when the gate returns, so the test polls for up to 30
  // seconds before it checks that there is exactly one.
  const auto until = SteadyClock::now() + std::chrono::seconds(30);
  while (selector_->periodic_running.load() == 0 && SteadyClock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(selector_->periodic_running.load(), 1);

  ASSERT_FALSE(engine->Down());
  // No polling here: the loop must already have ended when Down returns.
  EXPECT_EQ(selector_->periodic_running.load(), 0);  // joined by the down
  EXPECT_FALSE(HasTun());
}

TEST_F(ReadyGateTest, RefusesAnEngineWithoutARunningDataplane) {
  auto engine = Make(DataplaneOptions());
  EXPECT_EQ(engine->FinalizeReady().text(), "数据面尚未进入可验证状态: disconnected");
  // This refusal carries no error code, unlike a failure inside the gate. It leaves the engine
  // disconnected, so the second call meets the same state as the first.
  EXPECT_TRUE(CodeOf(engine->FinalizeReady()).empty());
  // Connecting, but only prepared.
  (void)PrepareDirect(*engine);
  EXPECT_EQ(engine->FinalizeReadyForOwnedCarrier().text(), "数据面尚未进入可验证状态: connecting");
  // The refusal does not move the state to error, so a preparation under way is not disturbed by a
  // gate that comes too early.
  EXPECT_EQ(engine->Status().state, kStateConnecting);
  // The state is judged before the selector is asked.
  EXPECT_EQ(selector_->selections.load(), 0);
}

TEST_F(ReadyGateTest, TheOwnRouteProofNeedsTheTunAdapter) {
  selector_->run_proof = true;
  // A dataplane whose instance made no adapter.
  auto engine = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*engine);
  // Taking the snapshot yields the epoch and the cancel handle that RecordDataplane is given, so
  // the hand-made dataplane is recorded as belonging to this preparation.
  auto snapshot = prepared->Take(engine.get());
  ASSERT_TRUE(snapshot.ok());
  ASSERT_TRUE(EngineTestPeer::RecordDataplane(
      *engine, snapshot->epoch, snapshot->cancel,
      {.instance = std::make_shared<FakeInstance>(), .failover = selector_}));
  (void)engine->FinalizeReadyForOwnedCarrier();
  // The gate's own result is dropped above, because only the proof's error matters here. It is
  // matched by its prefix, since the rest is the detail of the failed interface look-up.
  ASSERT_TRUE(selector_->ProofResult());
  EXPECT_THAT(selector_->ProofResult()->text(), StartsWith("定位 vudud 路由接口: "));
}

TEST_F(ReadyGateTest, AFailedSelectionIsAnErrorOrLeavesTheCarrierToItsOwner) {
  auto detail = std::make_shared<NoUsableNodeError>();
  detail->config_generation_id = "00112233445566ff";
  detail->candidates = {{.node_id = "n1", .exec_state = "completed", .failure_class = "timeout"}};
  // The detail travels inside the error, and the event's candidate_count of 1 below comes from its
  // single candidate.
  selector_->answer = Error(WithDetail(detail, "no_usable", "no selector member passed"));

  auto owned = Started();
  Error err = owned->FinalizeReadyForOwnedCarrier();
  EXPECT_EQ(CodeOf(err), kCodeNoUsableNode);
  // The gate puts its own step in front of the selector's message and keeps the cause readable.
  EXPECT_EQ(err.text(), "节点 HTTP/UDP 就绪验证失败: no selector member passed");
  // With an owned carrier the gate only reports. The state stays connecting, and the instance and
  // the adapter stay up until the owner takes them down, as DownInCurrentSession does below.
  EXPECT_EQ(owned->Status().state, kStateConnecting);
  EXPECT_TRUE(EngineTestPeer::HoldsInstance(*owned));
  EXPECT_TRUE(HasTun());
  auto span = EventsOf(*owned, "connectivity");
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].error_code, "no_usable_node");
  EXPECT_EQ(span[0].extra["candidate_count"], 1);
  ASSERT_FALSE(owned->DownInCurrentSession());
  // The first adapter must be gone before the second engine starts, or the later HasTun check
  // could not tell whose adapter it saw.
  EXPECT_FALSE(HasTun());

  auto engine = Started();
  // The same selector gives the same failure, but this form tears the dataplane down itself and
  // leaves the error text in the status.
  err = engine->FinalizeReady();
  EXPECT_EQ(CodeOf(err), kCodeNoUsableNode);
  EXPECT_EQ(engine->Status().state, kStateError);
  EXPECT_EQ(engine->Status().error, err.text());
  EXPECT_FALSE(EngineTestPeer::HoldsInstance(*engine));
  EXPECT_FALSE(HasTun());
  EXPECT_TRUE(console_.Has("[engine] ready gate 失败: " + err.text() + "\n"));
}

TEST_F(ReadyGateTest, ABaselineThatCannotBeTakenFailsTheGate) {
  // A dataplane whose local API address names no listener: the totals
  // cannot be read.
  auto other = Make(DataplaneOptions());
  auto prepared = PrepareDirect(*other);
  auto snapshot = prepared->Take(other.get());
  ASSERT_TRUE(snapshot.ok());
  // The instance and the selector are supplied as usual, so the unreachable API address is what
  // makes this gate fail.
  ASSERT_TRUE(EngineTestPeer::RecordDataplane(*other, snapshot->epoch, snapshot->cancel,
                                              {.instance = std::make_shared<FakeInstance>(),
                                               .failover = selector_,
                                               .clash_api = "127.0.0.1:1"}));
  // The owned form has to go first: it leaves the engine connecting with its dataplane in place,
  // so the other form can then be tried on the same engine. FinalizeReady ends in the error state.
  Error err = other->FinalizeReadyForOwnedCarrier();
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  EXPECT_THAT(err.text(), StartsWith("计费基线采集失败: "));
  EXPECT_EQ(other->Status().state, kStateConnecting);
  auto span = EventsOf(*other, "connectivity");
  // Counted before the second gate runs, so this event belongs to the owned form alone.
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].error_code, "traffic_baseline");

  err = other->FinalizeReady();
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  EXPECT_EQ(other->Status().state, kStateError);
}

TEST_F(ReadyGateTest, ADownDuringTheSelectionLeavesTheEngineDisconnected) {
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "owned carrier" : "own teardown");
    // A new selector for each round keeps the previous round's hold and counts out of this one. It
    // must be in place before Started builds the engine.
    selector_ = std::make_shared<ScriptedSelector>();
    selector_->hold = true;
    auto engine = Started();
    // The gate blocks while the selection is held, so it needs a thread of its own to let the test
    // call Down meanwhile.
    auto gate = std::async(std::launch::async, [&] {
      return owned ? engine->FinalizeReadyForOwnedCarrier() : engine->FinalizeReady();
    });
    // Makes sure the down lands inside the selection. An earlier one would meet a gate that has
    // not reached the selector yet.
    ASSERT_TRUE(selector_->WaitHeld());
    ASSERT_FALSE(engine->Down());
    // Nothing here releases the selector, so the gate can return only because the down cancelled
    // its context.
    Error err = gate.get();
    EXPECT_EQ(err.text(), "连接已取消: context canceled");
    // A cancelled gate is not a failed one: even FinalizeReady, which otherwise ends in the error
    // state, must not overwrite the disconnected state set by the down.
    EXPECT_EQ(engine->Status().state, kStateDisconnected);
    // A real failure sends one connectivity event, a cancelled selection sends none.
    EXPECT_TRUE(EventsOf(*engine, "connectivity").empty());
    EXPECT_FALSE(HasTun());
  }
}

}  // namespace
}  // namespace vx::engine
