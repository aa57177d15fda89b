/*
 * Covers the rules for node metadata, both through NormalizeNodeTelemetryMetadata, which works on
 * a whole event, and through NormalizeNodeCandidates, which works on the candidate list alone.
 * Known keys are dropped when their value breaks the rule, while unknown keys pass through. The
 * candidate list has an extra condition: it survives only on a "connectivity" event whose code is
 * "no_usable_node", and is then filtered, reduced and cut to 32 entries.
 */
#include <gtest/gtest.h>

#include "telemetry/metadata/metadata_normalizers.h"

namespace vx::telemetry {
namespace {

Event Make(std::string step, std::string code, Extra extra) {
  Event e;
  e.step = std::move(step);
  e.error_code = std::move(code);
  e.extra = std::move(extra);
  return e;
}

// An expected value written as {} is a null JSON value and stands for "nothing left".
struct FieldCase {
  const char* name;
  Extra in;
  Extra want;
};

TEST(NodeTelemetryMetadataTest, EachKeyKeepsOnlyItsClosedValues) {
  // These rules apply whatever the step is, which is why the loop can use "hotspot_start". The
  // trailing newline row needs a match on the whole text, since a pattern whose end anchor
  // tolerates a final newline would accept it. queued_ms ends at 3600000 and candidate_count at
  // 65535, both included.
  const FieldCase cases[] = {
      {"node failure class", {{"failure_class", "dns"}}, {{"failure_class", "dns"}}},
      {"hotspot failure class is not a node class", {{"failure_class", "radio_off"}}, {}},
      {"node id", {{"node_id", "0123456789ab"}}, {{"node_id", "0123456789ab"}}},
      {"node id upper case", {{"node_id", "0123456789AB"}}, {}},
      {"node id too long", {{"node_id", "0123456789abc"}}, {}},
      {"node id trailing newline", {{"node_id", "0123456789ab\n"}}, {}},
      {"node id not a text", {{"node_id", 12345}}, {}},
      {"generation",
       {{"config_generation_id", "0123456789abcdef"}},
       {{"config_generation_id", "0123456789abcdef"}}},
      {"generation short", {{"config_generation_id", "0123456789abcde"}}, {}},
      {"exec state", {{"exec_state", "skipped_by_budget"}}, {{"exec_state", "skipped_by_budget"}}},
      {"exec state case", {{"exec_state", "Queued"}}, {}},
      {"queued at bound", {{"queued_ms", 3600000}}, {{"queued_ms", 3600000}}},
      {"queued over bound", {{"queued_ms", 3600001}}, {}},
      {"queued negative", {{"queued_ms", -1}}, {}},
      {"queued fraction", {{"queued_ms", 12.5}}, {}},
      {"queued whole float", {{"queued_ms", 12.0}}, {{"queued_ms", 12}}},
      {"queued text", {{"queued_ms", "12"}}, {}},
      {"queued boolean", {{"queued_ms", true}}, {}},
      {"candidate count", {{"candidate_count", 65535u}}, {{"candidate_count", 65535}}},
      {"candidate count over", {{"candidate_count", 65536}}, {}},
      {"truncated flag", {{"candidates_truncated", false}}, {{"candidates_truncated", false}}},
      {"truncated flag as text", {{"candidates_truncated", "true"}}, {}},
      {"unknown keys stay", {{"phase", "Free Text"}}, {{"phase", "Free Text"}}},
  };
  for (const FieldCase& c : cases) {
    Event out = NormalizeNodeTelemetryMetadata(Make("hotspot_start", "", c.in));
    // The normalizer leaves an empty object when it drops the last key, and null does not compare
    // equal to that, so a null expectation is swapped for an empty object first.
    EXPECT_EQ(out.extra, c.want.is_null() ? Extra::object() : c.want) << c.name;
  }
}

// JSON comparison treats 12.0 and 12 as equal, so the table above cannot tell whether the float
// was really converted. The type check and the dumped text can: an unconverted value would print
// as 12.0.
TEST(NodeTelemetryMetadataTest, AcceptedIntegersAreStoredAsIntegers) {
  Event out = NormalizeNodeTelemetryMetadata(Make("x", "", {{"queued_ms", 12.0}}));
  EXPECT_TRUE(out.extra["queued_ms"].is_number_integer());
  EXPECT_EQ(out.extra.dump(), R"({"queued_ms":12})");
}

// An empty failure leaves the failure_class key out altogether, which is different from storing an
// empty text.
Extra Candidate(std::string node_id, std::string state, std::string failure = "") {
  Extra c = {{"node_id", std::move(node_id)}, {"exec_state", std::move(state)}};
  if (!failure.empty()) c["failure_class"] = std::move(failure);
  return c;
}

TEST(NodeTelemetryMetadataTest, CandidatesStayOnlyOnConnectivityWithoutUsableNode) {
  // The list is valid in every row, so step and code alone decide whether it is kept.
  const Extra candidates = Extra::array({Candidate("0123456789ab", "completed", "tls")});
  struct Case {
    const char* step;
    const char* code;
    bool kept;
  };
  for (const Case& c :
       {Case{"connectivity", "no_usable_node", true}, Case{"connectivity", "", false},
        Case{"connectivity", "timeout", false}, Case{"node_probe", "no_usable_node", false}}) {
    Event out =
        NormalizeNodeTelemetryMetadata(Make(c.step, c.code, {{"node_candidates", candidates}}));
    EXPECT_EQ(out.extra.contains("node_candidates"), c.kept) << c.step << "/" << c.code;
  }
}

TEST(NodeTelemetryMetadataTest, CandidateListKeepsWellFormedCandidatesReduced) {
  // A "completed" candidate needs a node failure class or it is dropped whole. A
  // "skipped_by_budget" one is kept without its class, even if one was given. The last entry is
  // valid but carries an address, which must not survive.
  Extra in = Extra::array({
      Candidate("0123456789ab", "completed", "tls"),
      Candidate("0123456789ac", "completed"),                     // no failure class
      Candidate("0123456789ad", "completed", "radio_off"),        // not a node class
      Candidate("0123456789ae", "skipped_by_budget", "timeout"),  // class not carried
      Candidate("0123456789AF", "completed", "dns"),              // upper-case id
      Candidate("0123456789b0", "started"),                       // not finished
      "not a map",
      {{"node_id", "0123456789b1"},
       {"exec_state", "completed"},
       {"failure_class", "dns"},
       {"address", "203.0.113.7"}},
  });
  // Survivors keep their input order and hold only the listed keys.
  Extra want = Extra::array({
      {{"node_id", "0123456789ab"}, {"exec_state", "completed"}, {"failure_class", "tls"}},
      {{"node_id", "0123456789ae"}, {"exec_state", "skipped_by_budget"}},
      {{"node_id", "0123456789b1"}, {"exec_state", "completed"}, {"failure_class", "dns"}},
  });
  Event out = NormalizeNodeTelemetryMetadata(
      Make("connectivity", "no_usable_node", {{"node_candidates", in}}));
  EXPECT_EQ(out.extra["node_candidates"], want);
}

// All 40 entries are well formed, so the limit alone removes the last eight. Index 31 was made
// from i = 31, which is 1f in hex, so the cut keeps the front of the list.
TEST(NodeTelemetryMetadataTest, CandidateListIsCutAtThirtyTwo) {
  Extra in = Extra::array();
  for (int i = 0; i < 40; ++i) {
    char id[13];
    std::snprintf(id, sizeof id, "%012x", i);
    in.push_back(Candidate(id, "skipped_by_budget"));
  }
  auto out = NormalizeNodeCandidates(in);
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->size(), 32u);
  EXPECT_EQ((*out)[0]["node_id"], "000000000000");
  EXPECT_EQ((*out)[31]["node_id"], "00000000001f");
}

// Two outcomes must stay distinct: a value that is not a list gives nullopt and the key is
// removed, whereas a list whose entries all fail gives an empty list and the key stays.
TEST(NodeTelemetryMetadataTest, CandidateRuleRefusesNonListsButKeepsAnEmptyResult) {
  EXPECT_FALSE(NormalizeNodeCandidates("x").has_value());
  EXPECT_FALSE(NormalizeNodeCandidates(Extra::object()).has_value());

  Event refused = NormalizeNodeTelemetryMetadata(
      Make("connectivity", "no_usable_node", {{"node_candidates", 3}}));
  EXPECT_FALSE(refused.extra.contains("node_candidates"));

  Event emptied = NormalizeNodeTelemetryMetadata(Make(
      "connectivity", "no_usable_node", {{"node_candidates", {Candidate("bad", "completed")}}}));
  EXPECT_EQ(emptied.extra["node_candidates"], Extra::array());
}

// The id "BAD" would be dropped by the rules, so editing the caller's event in place would make
// e.extra differ from the copy.
TEST(NodeTelemetryMetadataTest, CallersMapIsNotChanged) {
  const Extra in = {{"node_id", "BAD"}, {"queued_ms", 12.0}};
  const Extra copy = in;
  Event e = Make("x", "", in);
  (void)NormalizeNodeTelemetryMetadata(e);
  EXPECT_EQ(in, copy);
  EXPECT_EQ(e.extra, copy);
}

}  // namespace
}  // namespace vx::telemetry
