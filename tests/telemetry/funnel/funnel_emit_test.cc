// Funnel emission: attempt sessions, UI events with their identifier
// window, once-per-run app events, terminal events once per attempt, and
// what each refusal leaves unchanged.
#include "telemetry/funnel/funnel_emit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/hex.h"
#include "telemetry/funnel/funnel_fixture.h"

namespace vx::telemetry {
namespace {

using nlohmann::json;

class FunnelEmitTest : public FunnelTest {};

// An attempt is absent, open or ended by a terminal event. EnsureAttempt returns an open one and
// otherwise starts a new one, while BeginAttempt is called here on an ended one and also yields a
// new identifier. Ending an attempt does not clear it, so CurrentAttempt keeps naming it until a
// successor starts.
TEST_F(FunnelEmitTest, AttemptSessionsOpenEnsureAndStayAfterTheirTerminalEvent) {
  Reporter r = Make();
  EXPECT_EQ(r.CurrentAttempt(), "");
  // Returns whether the event was queued, not an Error, so false here means refused.
  EXPECT_FALSE(r.EmitAttemptTerminal("wifi_ready", WifiReady())) << "no attempt yet";

  const std::string first = r.EnsureAttempt();
  EXPECT_TRUE(IsLowerHex(first, 16)) << first;
  EXPECT_EQ(r.EnsureAttempt(), first) << "an open attempt is reused";
  EXPECT_TRUE(r.EmitAttemptTerminal("wifi_ready", WifiReady()));
  EXPECT_FALSE(r.EmitAttemptTerminal("wifi_ready", WifiReady())) << "once per attempt";
  EXPECT_EQ(r.CurrentAttempt(), first) << "a terminal attempt stays current";

  // The first attempt has had its terminal event, so the same call that reused it above now opens
  // another.
  const std::string second = r.EnsureAttempt();
  EXPECT_NE(second, first);
  EXPECT_TRUE(r.EmitAttemptTerminal("wifi_cancelled", json()));
  const std::string third = r.BeginAttempt();
  EXPECT_NE(third, second);
  // Refused for its attributes. The attempt's single terminal event must not be used up by this,
  // as the valid wifi_failed below still has to go in.
  EXPECT_FALSE(r.EmitAttemptTerminal("wifi_failed", {{"failure_code", "x"}}));
  // Name and attributes suit the catalogue, but the event is not a terminal one.
  EXPECT_FALSE(r.EmitAttemptTerminal("screen_viewed", {{"screen", "off"}}));
  EXPECT_TRUE(r.EmitAttemptTerminal("wifi_failed", {{"failure_code", "start_failed"},
                                                    {"failure_class", "transient"},
                                                    {"retryable", 0},
                                                    {"next_action", "recheck"},
                                                    {"failed_step", "core_start"}}));

  const auto queued = Queued(r);
  // Three records for three attempts: the refused and repeated calls above left nothing in the
  // queue.
  ASSERT_EQ(Names(queued),
            (std::vector<std::string>{"wifi_ready", "wifi_cancelled", "wifi_failed"}));
  // Every record keeps the session it was emitted under, although the reporter has moved on to
  // later attempts.
  EXPECT_EQ(queued[0].event.attempt_session, first);
  EXPECT_EQ(queued[1].event.attempt_session, second);
  EXPECT_EQ(queued[2].event.attempt_session, third);
}

TEST_F(FunnelEmitTest, RecordsCarryTheReportersIdentity) {
  Reporter r = Make();
  r.BeginAttempt();
  auto id = r.EmitFunnel("compatibility_preflight", {{"result", "ok"}});
  ASSERT_TRUE(id.ok()) << id.error().text();
  // The generated identifier has the same form that RecordUIEvent demands of its callers, 64
  // lower-case hex digits.
  EXPECT_TRUE(IsLowerHex(*id, 64)) << *id;
  const auto queued = Queued(r);
  ASSERT_EQ(queued.size(), 1u);
  const QueuedFunnelEvent& q = queued[0];
  EXPECT_EQ(q.machine_id, "m-0001");
  EXPECT_EQ(q.version, "1.9.12");
  EXPECT_EQ(q.event.event_id, *id);
  EXPECT_EQ(q.event.event_at, kFixedUnixMillis);
  EXPECT_EQ(q.event.app_session, r.AppSession());
  EXPECT_EQ(q.event.attempt_session, r.CurrentAttempt());
  EXPECT_EQ(q.event.build_commit, "abc1234");
  EXPECT_EQ(q.event.attributes, json({{"result", "ok"}}));
  // Queue and spool hold equal records, so a record is spooled with its full identity and not just
  // its attributes.
  EXPECT_EQ(FunnelSpooled(r), queued);
  EXPECT_TRUE(FlushPending(r));
}

// Outer spaces are trimmed and letters lowered before the check. Six digits are too few and seven
// enough; 65 are too many, and a g is no hex digit. "unknown" is accepted as a word of its own.
TEST_F(FunnelEmitTest, BuildCommitIsTrimmedLowerCasedOrLeftOut) {
  EXPECT_EQ(FunnelBuildCommit("  ABC1234 "), "abc1234");
  EXPECT_EQ(FunnelBuildCommit("Unknown"), "unknown");
  EXPECT_EQ(FunnelBuildCommit("abc123"), "");
  EXPECT_EQ(FunnelBuildCommit("abc1234g"), "");
  EXPECT_EQ(FunnelBuildCommit(std::string(65, 'a')), "");
  EXPECT_EQ(FunnelBuildCommit(""), "");

  ReporterIdentity identity = TestIdentity();
  // The space is inside the value, so trimming does not remove it and the commit is invalid. The
  // event is queued all the same, with the field left empty.
  identity.build_commit = "abc12 34";
  Reporter r = Make({}, identity);
  ASSERT_TRUE(r.EmitFunnel("app_exited", AppExited()).ok());
  EXPECT_EQ(Queued(r).at(0).event.build_commit, "");
}

TEST_F(FunnelEmitTest, UIEventsAreAbsorbedOnRetryAndForgottenAfterTheWindow) {
  Reporter r = Make({.spool_path = ""});
  // connect_clicked opens an attempt by itself; none was started before.
  ASSERT_FALSE(r.RecordUIEvent(UIId(0), "connect_clicked", ConnectClicked()));
  const std::string attempt = r.CurrentAttempt();
  ASSERT_FALSE(attempt.empty());
  // The repeat reports success, so a caller that retries after a lost answer sees no difference.
  ASSERT_FALSE(r.RecordUIEvent(UIId(0), "connect_clicked", ConnectClicked()));
  EXPECT_EQ(r.CurrentAttempt(), attempt) << "a retried connect opens no second attempt";
  EXPECT_EQ(Queued(r).size(), 1u);
  EXPECT_EQ(Queued(r)[0].event.event_id, UIId(0));

  // Identifiers 1 to 512 follow identifier 0, which makes 513. The window remembers 512, so the
  // last of them displaces 0.
  for (int i = 1; i <= 512; ++i) {
    ASSERT_FALSE(r.RecordUIEvent(UIId(i), "screen_viewed", {{"screen", "off"}}));
  }
  ASSERT_FALSE(r.RecordUIEvent(UIId(512), "screen_viewed", {{"screen", "off"}}));
  // One connect and 512 screens; the repeated identifier 512 was still remembered and added
  // nothing.
  EXPECT_EQ(Queued(r).size(), 513u);
  ASSERT_FALSE(r.RecordUIEvent(UIId(0), "connect_clicked", ConnectClicked()));
  EXPECT_EQ(Queued(r).size(), 514u) << "the 513th identifier pushed the first one out";
  // A forgotten identifier is handled like a new click, so it opens another attempt although the
  // earlier one had no terminal event.
  EXPECT_NE(r.CurrentAttempt(), attempt);
}

// The cases share one reporter, so a side effect of one refusal would show in the checks after the
// loop. Three of them reuse the same valid identifier on purpose: had a refusal remembered it, the
// later call with it would be absorbed silently.
TEST_F(FunnelEmitTest, UIEventRefusalsChangeNothing) {
  Reporter r = Make();
  struct Case {
    std::string id;
    const char* name;
    json attrs;
    std::string_view want;
  };
  // Covers the identifier's form first, 64 upper-case characters and then 63 characters, followed
  // by the attribute count, an unknown name and an event that needs an open attempt.
  const Case cases[] = {
      {std::string(64, 'A'), "connect_clicked", ConnectClicked(), kInvalidUIEventId},
      {UIId(1).substr(1), "connect_clicked", ConnectClicked(), kInvalidUIEventId},
      {UIId(1), "connect_clicked", {{"screen", "off"}}, kFunnelAttributeCountMismatch},
      {UIId(1), "wifi_party", json(), kUnsupportedFunnelEvent},
      {UIId(1), "failure_presented", FailurePresented(), kUIEventRequiresActiveAttempt},
  };
  for (const Case& c : cases) {
    Error err = r.RecordUIEvent(c.id, c.name, c.attrs);
    EXPECT_EQ(err.text(), c.want) << c.name;
  }
  EXPECT_EQ(r.CurrentAttempt(), "") << "a refused connect opens no attempt";
  EXPECT_TRUE(Queued(r).empty());

  // The refused identifier was not remembered: after a connect it goes in.
  ASSERT_FALSE(r.RecordUIEvent(UIId(2), "connect_clicked", ConnectClicked()));
  // The identifier and attributes are those refused above; what has changed is that an attempt is
  // open.
  ASSERT_FALSE(r.RecordUIEvent(UIId(1), "failure_presented", FailurePresented()));
  EXPECT_EQ(Names(Queued(r)), (std::vector<std::string>{"connect_clicked", "failure_presented"}));
}

TEST_F(FunnelEmitTest, AppEventsAreQueuedOncePerReporter) {
  Reporter r = Make();
  ASSERT_FALSE(r.RecordUIEvent(UIId(1), "app_started", {{"launch_reason", "user"}}));
  // Identifier and attributes differ from the first call, so the once-only rule goes by event
  // name. The duplicate is dropped without an error.
  ASSERT_FALSE(r.RecordUIEvent(UIId(2), "app_started", {{"launch_reason", "autostart"}}));
  ASSERT_FALSE(r.RecordUIEvent(UIId(3), "app_exited", AppExited()));
  auto exit_path = r.EmitFunnel("app_exited", AppExited());
  // A dropped duplicate counts as success with an empty identifier, so callers must check for the
  // empty string before using it.
  ASSERT_TRUE(exit_path.ok());
  EXPECT_EQ(*exit_path, "") << "already queued by the page";
  EXPECT_EQ(Names(Queued(r)), (std::vector<std::string>{"app_started", "app_exited"}));
  EXPECT_EQ(Queued(r)[0].event.attempt_session, "");

  r.BeginAttempt();
  Reporter fresh = Make();
  // Opened so that an empty session on an app event means it was left out, not that there was none
  // to record.
  fresh.BeginAttempt();
  ASSERT_TRUE(fresh.EmitFunnel("app_exited", AppExited()).ok());
  EXPECT_EQ(Queued(fresh).at(0).event.attempt_session, "") << "app events carry no attempt";
}

// Several threads race for the same once-only slots, which holds just if testing a slot and taking
// it happen as one step.
TEST_F(FunnelEmitTest, ConcurrentCallersQueueOnceEventsAndTerminalsOnce) {
  Reporter r = Make({.spool_path = ""});
  r.BeginAttempt();
  constexpr int kThreads = 8;
  std::atomic<int> terminals{0};
  std::atomic<int> exits_with_id{0};
  // Start signal: the threads spin until it is set, so that they reach the reporter at nearly the
  // same time.
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while threads run; the other captures
      // outlive the threads, which are joined at the end of the block.
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        if (r.EmitAttemptTerminal("wifi_ready", WifiReady())) ++terminals;
        auto id = r.EmitFunnel("app_exited", AppExited());
        if (id.ok() && !id->empty()) ++exits_with_id;
        // Every thread has its own identifier, so the identifier window can't absorb the
        // duplicates and the once-only rule has to.
        EXPECT_FALSE(r.RecordUIEvent(UIId(100 + t), "app_started", {{"launch_reason", "user"}}));
      });
    }
    // Must come before the block ends, as the joins there would otherwise wait for spinning
    // threads.
    go = true;
  }
  EXPECT_EQ(terminals.load(), 1);
  // The losing calls also succeed, so the one with a non-empty identifier marks the call that
  // queued the event.
  EXPECT_EQ(exits_with_id.load(), 1);
  auto names = Names(Queued(r));
  EXPECT_EQ(std::count(names.begin(), names.end(), "wifi_ready"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "app_exited"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "app_started"), 1);
}

// The attempt is open for both events; it is the source attribute that decides. "chooser" leaves
// the session empty, "fallback" records the current one.
TEST_F(FunnelEmitTest, ModeChosenOnTheChooserHasNoAttempt) {
  Reporter r = Make();
  const std::string attempt = r.BeginAttempt();
  ASSERT_TRUE(
      r.EmitFunnel("connection_mode_selected", {{"mode", "auto"}, {"source", "chooser"}}).ok());
  ASSERT_TRUE(
      r.EmitFunnel("connection_mode_selected", {{"mode", "gateway"}, {"source", "fallback"}}).ok());
  const auto queued = Queued(r);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].event.attempt_session, "");
  EXPECT_EQ(queued[1].event.attempt_session, attempt);
}

// Most calls here have one thing wrong, so the error text shows which check refused it. The
// reporter has no attempt of its own throughout.
TEST_F(FunnelEmitTest, EmittersRefuseWrongIdentities) {
  Reporter r = Make();
  const std::string attempt = "0123456789abcdef";
  const std::string hash = "00112233aabbccdd";
  // No attempt is open either, so this also fixes the order: the missing device hash is reported
  // before the missing attempt.
  EXPECT_EQ(r.EmitFunnel("hotspot_client_joined", Joined()).error().text(),
            kDeviceFunnelEventRequiresDeviceHash);
  EXPECT_EQ(r.EmitFunnel("wifi_ready", WifiReady()).error().text(),
            kFunnelEventRequiresActiveAttempt);
  EXPECT_EQ(r.EmitFunnel("wifi_ready", {{"backend", 1}}).error().text(),
            kInvalidRequiredFunnelAttribute)
      << "the catalogue comes first";

  EXPECT_EQ(r.EmitFunnelForAttempt("screen_viewed", attempt, {{"screen", "off"}}).error().text(),
            kInvalidAttemptFunnelIdentity);
  // A device event needs a hash, which this call can't carry, so it is refused even with a valid
  // attempt and attributes.
  EXPECT_EQ(r.EmitFunnelForAttempt("hotspot_client_joined", attempt, Joined()).error().text(),
            kInvalidAttemptFunnelIdentity);
  // The session must be lower-case hex; the same digits in capitals are refused.
  EXPECT_EQ(
      r.EmitFunnelForAttempt("hotspot_client_count_changed", "0123456789ABCDEF", CountChanged())
          .error()
          .text(),
      kInvalidAttemptFunnelIdentity);
  EXPECT_EQ(r.EmitFunnelForAttempt("hotspot_client_count_changed", attempt, {{"client_count", 1}})
                .error()
                .text(),
            kFunnelAttributeCountMismatch);

  // The reverse case: the event belongs to no single device, so passing a hash with it is refused.
  EXPECT_EQ(
      r.EmitDeviceFunnelForAttempt("hotspot_client_count_changed", hash, attempt, CountChanged())
          .error()
          .text(),
      kInvalidDeviceFunnelIdentity);
  // Eight hex digits where the accepted hash below has sixteen.
  EXPECT_EQ(r.EmitDeviceFunnelForAttempt("hotspot_client_joined", "00112233", attempt, Joined())
                .error()
                .text(),
            kInvalidDeviceFunnelIdentity);
  // A bad attempt has an error of its own here, separate from the one for a bad name or hash.
  EXPECT_EQ(
      r.EmitDeviceFunnelForAttempt("hotspot_client_joined", hash, "", Joined()).error().text(),
      kInvalidDeviceFunnelAttempt);
  EXPECT_TRUE(Queued(r).empty());

  // With correct identities both calls succeed, using the session passed in instead of a current
  // attempt.
  auto count = r.EmitFunnelForAttempt("hotspot_client_count_changed", attempt, CountChanged());
  auto joined = r.EmitDeviceFunnelForAttempt("hotspot_client_joined", hash, attempt, Joined());
  ASSERT_TRUE(count.ok() && joined.ok());
  const auto queued = Queued(r);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].event.attempt_session, attempt);
  EXPECT_EQ(queued[1].event.device_hash, hash);
  EXPECT_EQ(r.CurrentAttempt(), "") << "the reporter's own attempt is not touched";
}

TEST_F(FunnelEmitTest, EachRecordIsMirroredToTheClientLog) {
  Reporter r = Make();
  r.BeginAttempt();
  ASSERT_FALSE(r.RecordUIEvent(UIId(7), "failure_presented", FailurePresented()));
  ASSERT_TRUE(r.EmitAttemptTerminal("wifi_ready", WifiReady()));
  auto records = client_log_->records();
  // Two emitted events give two records, so beginning the attempt logs nothing itself.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, "failure_presented");
  EXPECT_EQ(records[0].result, "shown");
  // The failure code of the event becomes the log record's error_code; wifi_ready has no failure,
  // so its field stays empty.
  EXPECT_EQ(records[0].error_code, "start_failed");
  EXPECT_EQ(records[0].event_id, UIId(7));
  EXPECT_EQ(records[0].attempt_session, r.CurrentAttempt());
  // std::get throws if the attribute holds another type, so this also checks that retryable stays
  // an integer in the log.
  EXPECT_EQ(std::get<int64_t>(records[0].attrs.at("retryable")), 1);
  EXPECT_EQ(records[1].event, "wifi_ready");
  EXPECT_EQ(records[1].result, "ready");
  EXPECT_EQ(records[1].error_code, "");
}

TEST_F(FunnelEmitTest, QueueAndSpoolKeepTheNewestThousand) {
  Reporter r = Make({.spool_path = ""});
  const std::string attempt = "0123456789abcdef";
  std::string first;
  // One more than the limit of 1000, so exactly one record has to go.
  for (int i = 0; i < 1001; ++i) {
    auto id = r.EmitFunnelForAttempt("hotspot_client_count_changed", attempt, CountChanged());
    ASSERT_TRUE(id.ok());
    if (i == 0) first = *id;
  }
  EXPECT_EQ(Queued(r).size(), 1000u);
  EXPECT_EQ(FunnelSpooled(r).size(), 1000u);
  // The size alone would not tell which record was dropped; a different front shows it was the
  // oldest, in the queue and in the spool alike.
  EXPECT_NE(Queued(r).front().event.event_id, first);
  EXPECT_NE(FunnelSpooled(r).front().event.event_id, first);
}

// A default-constructed reporter is a working no-op. The names and identifiers passed here are
// invalid, and still no error comes back, so nothing is validated and callers need no check for an
// absent reporter.
TEST_F(FunnelEmitTest, AbsentReporterDoesNothing) {
  Reporter r;
  EXPECT_EQ(r.BeginAttempt(), "");
  EXPECT_EQ(r.EnsureAttempt(), "");
  EXPECT_EQ(r.CurrentAttempt(), "");
  EXPECT_FALSE(r.RecordUIEvent("x", "nope", json()));
  // Dereferencing relies on a successful result, here with an empty identifier.
  EXPECT_EQ(*r.EmitFunnel("nope", json()), "");
  EXPECT_EQ(*r.EmitFunnelForAttempt("nope", "", json()), "");
  EXPECT_EQ(*r.EmitDeviceFunnelForAttempt("nope", "", "", json()), "");
  EXPECT_FALSE(r.EmitAttemptTerminal("wifi_ready", WifiReady()));
}

}  // namespace
}  // namespace vx::telemetry
