// The node events the engine emits for node selection, and the usage
// report event: which fields each carries and when.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/engine_events.h"
#include "engine_fixture.h"

namespace vx::engine {
namespace {

using nlohmann::json;

// Checks the extra JSON that node selection events carry, and how those events and the usage
// report reach the reporter. Table rows pair a ProbeEvent with the exact object NodeProbeExtra
// must return, so a key too many fails just as a missing one does. A second group puts a
// NoUsableNodeError inside an error chain and reads it back through NoUsableNodeExtra. The last
// test emits events on an engine through EngineTestPeer and compares what was recorded, in order.
struct ProbeCase {
  const char* name;
  ProbeEvent event;
  json extra;
};

class NodeProbeExtraTest : public ::testing::TestWithParam<ProbeCase> {};

// Whole objects are compared. nlohmann's default object sorts its keys, so the order in which a
// row lists them does not matter.
TEST_P(NodeProbeExtraTest, CarriesItsFields) {
  EXPECT_EQ(NodeProbeExtra(GetParam().event), GetParam().extra);
}

// node_hash and rank are written even when rank is 0; the other fields appear once set. queued_ms
// is the exception: it needs both the UDP step and an exec_state. With both, an unset value is
// written as 0; without an exec_state, a value of 7 is dropped. EveryFieldSet uses the step
// switch_success, so its queued_ms of 9 is absent too. The step, ok and error_code are not part of
// the extra.
INSTANTIATE_TEST_SUITE_P(
    Events, NodeProbeExtraTest,
    ::testing::Values(
        ProbeCase{"BareEventHasHashAndRankOnly",
                  {.step = "node_probe_http", .node_hash = "aaaaaaaaaaaa"},
                  {{"node_hash", "aaaaaaaaaaaa"}, {"rank", 0}}},
        ProbeCase{"UdpWithExecStateHasQueuedZero",
                  {.step = "node_probe_udp", .node_hash = "h", .exec_state = "completed"},
                  {{"node_hash", "h"}, {"rank", 0}, {"exec_state", "completed"}, {"queued_ms", 0}}},
        ProbeCase{"HttpWithExecStateHasNoQueued",
                  {.step = "node_probe_http", .node_hash = "h", .exec_state = "completed"},
                  {{"node_hash", "h"}, {"rank", 0}, {"exec_state", "completed"}}},
        ProbeCase{"UdpWithoutExecStateHasNoQueued",
                  {.step = "node_probe_udp", .node_hash = "h", .queued_ms = 7},
                  {{"node_hash", "h"}, {"rank", 0}}},
        ProbeCase{"EveryFieldSet",
                  {.step = "switch_success",
                   .ok = true,
                   .node_hash = "h",
                   .node_id = "0123456789ab",
                   .config_generation_id = "0123456789abcdef",
                   .exec_state = "completed",
                   .failure_class = "timeout",
                   .rank = 2,
                   .latency_ms = 41,
                   .http_delay_ms = 120,
                   .queued_ms = 9,
                   .error_code = "udp_timeout",
                   .consecutive_fail = 3,
                   .attempted = 4,
                   .old_node_hash = "o",
                   .new_node_hash = "n"},
                  {{"node_hash", "h"},
                   {"rank", 2},
                   {"node_id", "0123456789ab"},
                   {"config_generation_id", "0123456789abcdef"},
                   {"exec_state", "completed"},
                   {"failure_class", "timeout"},
                   {"http_delay_ms", 120},
                   {"latency_ms", 41},
                   {"consecutive_fail", 3},
                   {"attempted", 4},
                   {"old_node_hash", "o"},
                   {"new_node_hash", "n"}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The detail sits inside WithDetail and then inside Wrap, so NoUsableNodeExtra has to search the
// chain to find it. The "2" in the message is fixed text and does not follow the number of
// candidates passed in.
Error NoUsableNode(std::vector<CandidateOutcome> candidates) {
  auto detail = std::make_shared<NoUsableNodeError>();
  detail->config_generation_id = "0123456789abcdef";
  detail->candidates = std::move(candidates);
  return Wrap(WithDetail(detail, "no_usable_node", "UDP phase rejected 2 attempted members"),
              "节点 HTTP/UDP 就绪验证失败");
}

// Of 40 candidates the first 32 are listed in their order, so the last one kept is index 31,
// "id31". candidate_count still says 40, which tells a reader that 8 were left out.
TEST(NoUsableNodeExtraTest, ListsAtMost32CandidatesAndSaysWhenCut) {
  std::vector<CandidateOutcome> forty;
  for (int i = 0; i < 40; ++i) {
    forty.push_back({.node_id = "id" + std::to_string(i), .exec_state = "completed"});
  }
  json extra = NoUsableNodeExtra(NoUsableNode(forty));
  EXPECT_EQ(extra["candidate_count"], 40);
  // This has to stop the test: indexing a non-const json array past its end fills it with nulls
  // instead of failing.
  ASSERT_EQ(extra["node_candidates"].size(), 32u);
  EXPECT_EQ(extra["node_candidates"][31]["node_id"], "id31");
  EXPECT_EQ(extra["candidates_truncated"], true);
  EXPECT_EQ(extra["config_generation_id"], "0123456789abcdef");
}

// Candidate b has an empty state and c is still queued. Both are reported as skipped_by_budget and
// lose their failure class, since a class is kept only for a candidate that completed.
TEST(NoUsableNodeExtraTest, NamesEachCandidatesStateAndClassOnlyWhenCompleted) {
  json extra = NoUsableNodeExtra(NoUsableNode({
      {.node_id = "a", .exec_state = "completed", .failure_class = "timeout"},
      {.node_id = "b", .exec_state = "", .failure_class = "dns"},
      {.node_id = "c", .exec_state = "queued", .failure_class = "tls"},
  }));
  EXPECT_EQ(
      extra,
      (json{{"config_generation_id", "0123456789abcdef"},
            {"candidate_count", 3},
            {"node_candidates",
             json::array(
                 {{{"node_id", "a"}, {"exec_state", "completed"}, {"failure_class", "timeout"}},
                  {{"node_id", "b"}, {"exec_state", "skipped_by_budget"}},
                  {{"node_id", "c"}, {"exec_state", "skipped_by_budget"}}})}}));
  // Three candidates fit within the limit of 32, and the flag is then left out rather than written
  // as false.
  EXPECT_FALSE(extra.contains("candidates_truncated"));
}

// The result is an empty object and not null, which json treats as a different value.
TEST(NoUsableNodeExtraTest, IsEmptyWithoutASelectionFailureInTheChain) {
  EXPECT_EQ(NoUsableNodeExtra(MakeError("other")), json::object());
}

// Covers what surrounds the extra in a recorded event: the step, the result made from the ok flag,
// the code and the message.
TEST_F(EngineTest, ProbeAndReportEventsReachTheReporter) {
  auto engine = Make();
  EngineTestPeer::EmitNodeProbe(*engine, {.step = "node_probe_udp",
                                          .ok = false,
                                          .node_hash = "h",
                                          .exec_state = "completed",
                                          .error_code = "udp_timeout"});
  // The flag false becomes the result "fail" and the error's text becomes error_msg. The numbers
  // 100 and 900 come out as delta and total, and the last flag as deduplicated.
  EngineTestPeer::EmitTrafficReport(*engine, false, "ureport_error", MakeError("http 503"), 100,
                                    900, false);
  EngineTestPeer::EmitTrafficReport(*engine, true, "", Error(), 5, 1000, true);

  auto events = Events(*engine);
  // Later lines index the list, so a wrong size must end the test here. Exactly three also shows
  // that neither call recorded an event beyond its own.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].step, "node_probe_udp");
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "udp_timeout");
  // A probe event has no error text to give, so the message stays empty even though the result is
  // a failure with a code.
  EXPECT_EQ(events[0].error_msg, "");
  EXPECT_EQ(events[0].duration_ms, 0);
  // queued_ms was never set on this event. A missing key would read as null here, which does not
  // equal 0, so the check also proves that the key is present.
  EXPECT_EQ(events[0].extra["queued_ms"], 0);

  EXPECT_EQ(events[1].step, "traffic_report");
  EXPECT_EQ(events[1].result, "fail");
  EXPECT_EQ(events[1].error_code, "ureport_error");
  EXPECT_EQ(events[1].error_msg, "http 503");
  EXPECT_EQ(events[1].extra, (json{{"delta", 100}, {"total", 900}, {"deduplicated", false}}));

  EXPECT_EQ(events[2].result, "ok");
  EXPECT_EQ(events[2].error_code, "");
  EXPECT_EQ(events[2].extra, (json{{"delta", 5}, {"total", 1000}, {"deduplicated", true}}));
}

}  // namespace
}  // namespace vx::engine
