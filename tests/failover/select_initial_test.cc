// A selection against a scripted local API and a scripted time probe: the
// events step by step, the ranking, the budget of the UDP phase, the
// switch's answers, and every way a selection fails.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "failover/manager.h"
#include "failover/node_identity.h"
#include "failover/probe_failure.h"
#include "scripted_local_api.h"

namespace vx::failover {
namespace {

using testing::ScriptedLocalApi;

// Runs whole selections against the scripted API and checks the outcome, the events, the console
// lines and the requests made. A selection reads the selector, delay-tests the members, ranks
// those that passed, then switches to them in rank order and runs the time probe until one passes.
// The fixture builds the manager and gathers what its callbacks report. The scripted probe looks
// at the API's current member, so a probe passes or fails by where the switch before it left the
// selector.
constexpr const char* kTarget = "https://connectivity.example/generate_204";
const SteadyTime kEpoch = SteadyClock::now();

// The callbacks write the lists below under mu_. The tests read them without it once SelectInitial
// has returned or its thread has been joined.
class SelectInitialTest : public ::testing::Test {
 protected:
  // A manager on the scripted API whose time probe answers by the member
  // the selector is on: `udp_ok` members pass in 7 ms, others fail.
  std::unique_ptr<Manager> Make(ManagerOptions options = {},
                                std::map<std::string, std::string> node_ids = {},
                                bool steady_clock = false) {
    // Overwrites any target the caller put in the options, so every manager made here tests the
    // same URL.
    options.delay_target = kTarget;
    ManagerClock clock;
    // A time that stands still lets the tests compare whole events, with no measured duration to
    // leave out.
    if (!steady_clock) clock.now = [] { return kEpoch; };  // queue times read 0
    auto m = NewWithConfig(api_.address(), "gen-1", node_ids, options, clock);
    m->set_udp_probe([this](const Context&) -> Result<SteadyDuration> {
      std::lock_guard lock(mu_);
      // Notes the member each probe ran on, which shows the order in which the selector was moved.
      probed_.push_back(api_.now());
      if (udp_ok_.count(api_.now())) return SteadyDuration(std::chrono::milliseconds(7));
      return MakeError("udp failed");
    });
    m->set_console([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
    return m;
  }

  Result<Selection> Select(Manager& m) {
    return m.SelectInitial(Context::Background(), nullptr, [this](ProbeEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    });
  }

  // The id equals the hash because the tests that use this configure no node ids. Fields not set
  // here keep their defaults, and the callers fill in what a step adds.
  static ProbeEvent Event(const char* step, bool ok, const char* tag, const char* state) {
    return {.step = step,
            .ok = ok,
            .node_hash = HashNodeTag(tag),
            .node_id = HashNodeTag(tag),
            .config_generation_id = "gen-1",
            .exec_state = state};
  }

  ScriptedLocalApi api_;
  std::mutex mu_;
  std::set<std::string> udp_ok_;
  std::vector<std::string> probed_;
  std::vector<std::string> lines_;
  std::vector<ProbeEvent> events_;
};

// With delays of 30 ms for "a" and 10 ms for "b", "b" has rank 1 and "a" rank 2, while "c" fails
// its delay test. "b" then fails the time probe, so the slower "a" is chosen.
TEST_F(SelectInitialTest, EveryStepIsReportedInOrder) {
  api_.SetMembers({"a", "b", "c"});
  api_.SetDelayMs("a", 30);
  api_.SetDelayMs("b", 10);
  api_.SetDelay("c", {.status = 503, .body = R"({"message":"dial tcp 192.0.2.1:1080: refused"})"});
  udp_ok_ = {"a"};
  auto m = Make();
  auto chosen = Select(*m);
  ASSERT_TRUE(chosen.ok()) << chosen.error().text();
  EXPECT_EQ(chosen->node_hash, HashNodeTag("a"));
  EXPECT_EQ(chosen->rank, 2);
  EXPECT_EQ(chosen->http_delay_ms, 30);
  EXPECT_EQ(chosen->udp_latency, std::chrono::milliseconds(7));
  EXPECT_EQ(chosen->config_generation_id, "gen-1");
  EXPECT_EQ(api_.now(), "a");  // the selector stays on the chosen member

  std::vector<ProbeEvent> want;
  // The starts of all members come before the first result, and both follow the members' order,
  // not the delays.
  for (const char* t : {"a", "b", "c"}) want.push_back(Event("node_probe_http", true, t, kStarted));
  auto http = [&](const char* t, bool ok, int rank, int delay) {
    ProbeEvent e = Event("node_probe_http", ok, t, kCompleted);
    e.rank = rank;
    e.http_delay_ms = delay;
    // A member that failed has no place in the ranking: its rank and delay stay 0.
    if (!ok) e.error_code = "http_failed", e.failure_class = "proxy_return";
    return e;
  };
  want.push_back(http("a", true, 2, 30));
  want.push_back(http("b", true, 1, 10));
  want.push_back(http("c", false, 0, 0));
  auto udp = [&](const char* t, bool ok, const char* state, int rank, int delay) {
    ProbeEvent e = Event("node_probe_udp", ok, t, state);
    e.rank = rank;
    e.http_delay_ms = delay;
    return e;
  };
  // From here on the order is by rank, so "b" comes before "a". Both are queued before the first
  // probe starts, and "c" is not queued at all.
  want.push_back(udp("b", true, kQueued, 1, 10));
  want.push_back(udp("a", true, kQueued, 2, 30));
  want.push_back(udp("b", true, kStarted, 1, 10));
  ProbeEvent b_failed = udp("b", false, kCompleted, 1, 10);
  // For a failed time probe the class is the same word as the code.
  b_failed.failure_class = b_failed.error_code = "udp_failed";
  want.push_back(b_failed);
  want.push_back(udp("a", true, kStarted, 2, 30));
  ProbeEvent a_done = udp("a", true, kCompleted, 2, 30);
  a_done.latency_ms = 7;
  want.push_back(a_done);
  // The selected event repeats the passing probe's fields; the step alone differs.
  a_done.step = "node_selected";
  want.push_back(a_done);
  ASSERT_EQ(events_.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(events_[i], want[i]) << "event " << i;

  const std::string hb = HashNodeTag("b"), hc = HashNodeTag("c");
  // The "2/2" leaves out the member that failed its delay test, as the selector has three members.
  EXPECT_EQ(
      lines_,
      (std::vector<std::string>{
          "[failover] HTTP probe failed node=" + hc + " error_code=http_failed class=proxy_return",
          "[failover] UDP probe failed node=" + hb + " error_code=udp_failed class=udp_failed",
          "[failover] ready: selected rank=2/2 http=30ms udp=7ms"}));
  // The delay tests name the target and the engine's limit; the switch is
  // JSON and carries no authorization.
  auto requests = api_.requests();
  // Searches the list instead of indexing it, so the order of the delay tests is not fixed here.
  EXPECT_NE(
      std::find(requests.begin(), requests.end(), std::string("delay a ") + kTarget + " 5000"),
      requests.end());
  // The whole entry must match, so a request with an Authorization header, noted with "
  // authorized" at its end, would not be found.
  EXPECT_NE(std::find(requests.begin(), requests.end(), "select a application/json"),
            requests.end());
}

// The ranking must be stable: both delays are 10 ms, so "x", listed first, gets rank 1 and is
// tried first.
TEST_F(SelectInitialTest, EqualDelaysKeepTheMembersOrder) {
  api_.SetMembers({"x", "y"});
  api_.SetDelayMs("x", 10);
  api_.SetDelayMs("y", 10);
  udp_ok_ = {"x", "y"};
  auto m = Make();
  auto chosen = Select(*m);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->node_hash, HashNodeTag("x"));
  EXPECT_EQ(chosen->rank, 1);
}

// Delays of 10 to 70 ms give m1 to m7 the ranks 1 to 7. No member is in udp_ok_, so the phase runs
// through its budget of five and fails.
TEST_F(SelectInitialTest, TheUdpPhaseTriesFiveAndSkipsTheRest) {
  std::vector<std::string> members;
  for (int i = 1; i <= 7; ++i) {
    members.push_back("m" + std::to_string(i));
    api_.SetDelayMs(members.back(), i * 10);
  }
  api_.SetMembers(members);
  auto m = Make();
  auto chosen = Select(*m);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text(),
            "no selector member passed both HTTP and UDP readiness probes: UDP phase rejected 5 "
            "attempted HTTP-passing members");
  EXPECT_EQ(probed_, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  std::vector<std::pair<int, std::string>> udp;
  for (const ProbeEvent& e : events_) {
    // Queued events are left out; what remains shows how far each rank got.
    if (e.step == "node_probe_udp" && e.exec_state != kQueued)
      udp.emplace_back(e.rank, e.exec_state);
  }
  std::vector<std::pair<int, std::string>> want;
  for (int r = 1; r <= 5; ++r) {
    want.emplace_back(r, kStarted);
    want.emplace_back(r, kCompleted);
  }
  // A skipped member has this one event, with no start and no completion.
  want.emplace_back(6, kSkippedByBudget);
  want.emplace_back(7, kSkippedByBudget);
  EXPECT_EQ(udp, want);
  const auto* d = As<NoUsableNodeError>(chosen.error());
  ASSERT_NE(d, nullptr);
  // The error lists the skipped members too. Their class is empty because they were never probed.
  ASSERT_EQ(d->candidates.size(), 7u);
  EXPECT_EQ(d->candidates[0], (CandidateOutcome{HashNodeTag("m1"), kCompleted, "udp_failed"}));
  EXPECT_EQ(d->candidates[6], (CandidateOutcome{HashNodeTag("m7"), kSkippedByBudget, ""}));
  EXPECT_EQ(d->config_generation_id, "gen-1");
}

// 200 and 204 count as a switch, while 202 does not, although it is a success status in HTTP. The
// selector already stands on "a" and "a" passes the time probe, so the refusal can come from the
// status alone.
TEST_F(SelectInitialTest, TheSwitchCountsOnlyWhenTheApiTookIt) {
  struct Case {
    int status;
    bool selected;
  };
  for (Case c : {Case{204, true}, Case{200, true}, Case{202, false}}) {
    SCOPED_TRACE(c.status);
    // The fixture lives through all three cases, so old events must go before the last one is
    // looked at.
    events_.clear();
    api_.SetMembers({"a"});
    api_.SetPutStatus(c.status);
    udp_ok_ = {"a"};
    auto m = Make();
    auto chosen = Select(*m);
    EXPECT_EQ(chosen.ok(), c.selected);
    if (!c.selected) {
      ASSERT_GE(events_.size(), 2u);
      const ProbeEvent& e = events_.back();
      // A refused switch is reported as a failed probe of that member, with its own code and
      // class.
      EXPECT_EQ(e.step, "node_probe_udp");
      EXPECT_FALSE(e.ok);
      EXPECT_EQ(e.error_code, "select_failed");
      EXPECT_EQ(e.failure_class, "select_failed");
    }
  }
}

// Each case gives all its members the same answer and checks both the detail after the sentinel's
// text and the class of the first candidate.
TEST_F(SelectInitialTest, FailedSelectionsSayWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> members;
    ScriptedLocalApi::DelayAnswer answer;  // for every member
    std::string detail;
    std::string failure_class;  // of the first candidate ("" none)
  };
  // A 200 answer is not enough: a delay of 0 and a body that is not JSON both count as
  // "proxy_return". For other statuses the words in the body decide, so 503 can be "tls" or "dns".
  const Case cases[] = {
      {"empty", {}, {}, "selector is empty", ""},
      {"delay 0",
       {"a"},
       {.body = R"({"delay":0})"},
       "HTTP phase rejected all 1 members",
       "proxy_return"},
      {"not json", {"a"}, {.body = "delay"}, "HTTP phase rejected all 1 members", "proxy_return"},
      {"504 Timeout",
       {"a", "b"},
       {.status = 504, .body = R"({"message":"Timeout"})"},
       "HTTP phase rejected all 2 members",
       "timeout"},
      {"503 x509",
       {"a"},
       {.status = 503, .body = R"({"message":"tls handshake: x509: bad"})"},
       "HTTP phase rejected all 1 members",
       "tls"},
      {"503 dns",
       {"a"},
       {.status = 503, .body = R"({"message":"dns lookup x: no such host"})"},
       "HTTP phase rejected all 1 members",
       "dns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.SetMembers(c.members);
    for (const auto& t : c.members) api_.SetDelay(t, c.answer);
    auto m = Make();
    auto chosen = Select(*m);
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().text(), NoUsableNode().text() + ": " + c.detail);
    EXPECT_TRUE(Is(chosen.error(), NoUsableNode()));
    const auto* d = As<NoUsableNodeError>(chosen.error());
    ASSERT_NE(d, nullptr);
    // Members rejected in the HTTP phase are still listed as candidates; an empty selector gives
    // an empty list.
    ASSERT_EQ(d->candidates.size(), c.members.size());
    if (!c.members.empty()) {
      EXPECT_EQ(d->candidates[0].exec_state, kCompleted);
      EXPECT_EQ(d->candidates[0].failure_class, c.failure_class);
    }
  }
}

TEST_F(SelectInitialTest, ASelectorThatNeverAnswersIsReadUntilTheSelectionEnds) {
  api_.SetMembers({"a"});
  api_.SetSelectorStatus(500);
  // Reads again after 10 ms, and uses the manager's own clock in place of the fixed time.
  auto m = Make({.selector_retry = std::chrono::milliseconds(10)}, {}, /*steady_clock=*/true);
  // The selection ends with its caller's context, once the selector has
  // been read again and again (the limit itself is a context deadline like
  // this one).
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Written by the selecting thread and read after the join, so it needs no lock.
  Result<Selection> chosen = MakeError("not run");
  std::jthread selecting([&, c = ctx] {
    chosen = m->SelectInitial(c, nullptr, [this](ProbeEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    });
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The selection cannot get past the selector, so these requests are all selector reads. The 30 s
  // bound keeps a manager that reads just once from hanging the test.
  while (api_.requests().size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(api_.requests().size(), 3u);  // read again and again
  cancel();
  selecting.join();
  ASSERT_FALSE(chosen.ok());
  // The text keeps the error of the selector read, and the check below finds the reason the
  // selection ended in it as well.
  EXPECT_TRUE(chosen.error().text().starts_with(NoUsableNode().text() +
                                                ": selector unavailable: clash GET status 500"))
      << chosen.error().text();
  EXPECT_NE(chosen.error().text().find("context canceled"), std::string::npos);
  ASSERT_NE(As<NoUsableNodeError>(chosen.error()), nullptr);
  // No members were ever learned, so there is nothing to list and no probe to report.
  EXPECT_TRUE(As<NoUsableNodeError>(chosen.error())->candidates.empty());
  EXPECT_TRUE(events_.empty());
}

// "slow" comes first and its answer is held past the 200 ms of the phase. "b" and "c" are given up
// without a request but still get a result, the same timeout as "slow".
TEST_F(SelectInitialTest, MembersNotBegunWhenTheHttpPhaseEndsFailWithoutARequest) {
  api_.SetMembers({"slow", "b", "c"});
  // The test never releases it; the API's destructor does.
  api_.SetDelay("slow", {.held = true});
  auto m = Make({.http_phase_timeout = std::chrono::milliseconds(200)});
  auto chosen = Select(*m);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text(), NoUsableNode().text() + ": HTTP phase rejected all 3 members");
  // The held test ran into the end of the phase (or had not begun); the
  // others never asked.
  for (const std::string& r : api_.requests()) {
    // Compares the start of the entry, since the URL and the limit follow the member's name.
    EXPECT_FALSE(r.starts_with("delay b") || r.starts_with("delay c")) << r;
  }
  int completed = 0;
  for (const ProbeEvent& e : events_) {
    if (e.exec_state != kCompleted) continue;
    ++completed;
    EXPECT_EQ(e.error_code, "http_timeout");
    EXPECT_EQ(e.failure_class, "timeout");
  }
  // Without this count the checks in the loop would also pass if no result had been reported.
  EXPECT_EQ(completed, 3);
}

// The id with capital letters is refused, so "b" falls back to its hash, while "a" keeps its
// configured id through to the selection. The entry with an empty name does not disturb "a",
// though it carries the same id.
TEST_F(SelectInitialTest, ConfiguredNodeIdsCountOnlyWhenValid) {
  api_.SetMembers({"a", "b"});
  udp_ok_ = {"a"};
  auto m = Make({}, {{"a", "0123456789ab"}, {"b", "0123456789AB"}, {"", "0123456789ab"}});
  EXPECT_EQ(m->NodeIdOf("a"), "0123456789ab");
  EXPECT_EQ(m->NodeIdOf("b"), HashNodeTag("b"));
  auto chosen = Select(*m);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->node_id, "0123456789ab");
  // An empty address gives the default one.
  EXPECT_EQ(NewWithConfig("", "", {})->clash_api(), "127.0.0.1:9090");
}

}  // namespace
}  // namespace vx::failover
