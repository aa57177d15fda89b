/*
 * Drives Emit and EmitForScope on a reporter from the ReporterTest fixture and looks at what a
 * call leaves behind: the event in the buffer and the spool, the record in the client log and the
 * line on standard output. Buffered events come in the order they were emitted, so tests match
 * them to their input by index. The same calls can also raise a flush request for the worker,
 * which is read through FlushPending.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/hex.h"
#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

class EmitTest : public ReporterTest {};

TEST_F(EmitTest, EventIsStampedWithTheReportersValuesOfTheMoment) {
  Reporter r = Make();
  // Two emits with the same arguments, so that the identifiers compared at the end can differ only
  // through the reporter's own doing.
  r.Emit("config_fetch", kResultOk, "", "", milliseconds(12));
  r.Emit("config_fetch", kResultOk, "", "", milliseconds(12));
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 2u);
  const Event& e = events[0];
  const EventScope scope = r.CaptureScope();
  EXPECT_EQ(e.ts, kFixedUnixMillis);
  EXPECT_EQ(e.session, scope.session);
  ExpectTestIdentityScope(e, r);
  EXPECT_EQ(e.step, "config_fetch");
  EXPECT_EQ(e.result, "ok");
  EXPECT_EQ(e.duration_ms, 12);
  EXPECT_TRUE(IsLowerHex(e.event_id, 64)) << e.event_id;
  EXPECT_NE(events[1].event_id, e.event_id) << "every emit gets its own identifier";
}

TEST_F(EmitTest, ScopeCapturedEarlierKeepsItsSessions) {
  Reporter r = Make();
  const EventScope before = r.CaptureScope();
  const std::string fresh = r.NewSession();
  ASSERT_NE(fresh, before.session);
  // The captured scope decides the session here, although NewSession has already replaced the
  // current one. The plain Emit after it takes the fresh session.
  r.EmitForScope(before, "route_snapshot", kResultOk, "", "", {});
  r.Emit("route_snapshot", kResultOk, "", "", {});
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].session, before.session);
  EXPECT_EQ(events[1].session, fresh);
}

// The limit counts code points and not bytes: 400 Han characters are 1200 bytes and stay whole.
// The ellipsis comes on top of the limit, so 401 letters become 400 letters and one more code
// point.
TEST_F(EmitTest, MessageIsCutAtFourHundredCodePoints) {
  std::string han400;
  for (int i = 0; i < 400; ++i) han400 += "\u7f51";
  struct Case {
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {std::string(400, 'x'), std::string(400, 'x')},
      {std::string(401, 'x'), std::string(400, 'x') + "\u2026"},
      {han400, han400},
  };
  Reporter r = Make();
  for (const Case& c : cases) r.Emit("s", kResultFail, "c", c.message, {});
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].error_msg, cases[i].want) << i;
  }
}

TEST_F(EmitTest, DurationIsWholeMillisecondsAndNonPositiveMeansNone) {
  // Fractions are cut off, not rounded: 1900 microseconds give 1 and 999 give 0. A negative
  // duration is stored as 0 too.
  struct Case {
    SteadyDuration in;
    int64_t want;
  };
  const Case cases[] = {
      {microseconds(1900), 1}, {microseconds(999), 0},          {SteadyDuration::zero(), 0},
      {milliseconds(-5), 0},   {std::chrono::seconds(2), 2000},
  };
  Reporter r = Make();
  for (const Case& c : cases) r.Emit("s", kResultOk, "", "", c.in);
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].duration_ms, cases[i].want) << i;
  // Event 2 is the one with the zero duration; in JSON a duration of 0 means that the key is left
  // out.
  EXPECT_EQ(EncodeEvent(events[2]).find("duration_ms"), std::string::npos);
}

TEST_F(EmitTest, BufferAndSpoolKeepTheNewestFiveHundred) {
  // The lists in memory; the file's share of the bound is the spool tests'.
  Reporter r = Make({.spool_path = ""});
  // Emits 501 events, s0 to s500, one more than both lists hold. Only s0, the oldest, must have
  // gone.
  for (int i = 0; i <= 500; ++i) r.Emit("s" + std::to_string(i), kResultOk, "", "", {});
  for (const auto& list : {Buffered(r), Spooled(r)}) {
    ASSERT_EQ(list.size(), kMaxBufferedEvents);
    EXPECT_EQ(list.front().step, "s1");
    EXPECT_EQ(list.back().step, "s500");
  }
}

TEST_F(EmitTest, FiftyWaitingEventsNudgeTheWorkerOnEveryEmit) {
  Reporter r = Make();
  for (int i = 1; i < 50; ++i) r.Emit("s", kResultOk, "", "", {});
  EXPECT_FALSE(FlushPending(r)) << "49 waiting";
  r.Emit("s", kResultOk, "", "", {});
  EXPECT_TRUE(FlushPending(r)) << "50 waiting";
  // Clearing the request shows that event 51 raises it anew. A reporter that nudged only on
  // reaching exactly 50 would fail here.
  DropFlushRequest(r);
  r.Emit("s", kResultOk, "", "", {});
  EXPECT_TRUE(FlushPending(r)) << "51 waiting";
}

TEST_F(EmitTest, CallersMapIsLeftAsItWas) {
  Reporter r = Make();
  const Extra extra = {{"node_id", "NOT-HEX"}, {"queued_ms", 12.0}, {"note", "x"}};
  const Extra copy = extra;
  // The emit has something to change in every way but one: node_id is not hex and gets dropped,
  // queued_ms turns from 12.0 into 12, and note passes as it is.
  r.Emit("node_probe", kResultOk, "", "", {}, extra);
  EXPECT_EQ(extra, copy);
  // The comparison above treats 12 and 12.0 as equal numbers, so the type needs a check of its own
  // to show that the caller's value was not rewritten.
  EXPECT_TRUE(extra["queued_ms"].is_number_float());
  EXPECT_EQ(Buffered(r)[0].extra.dump(), R"({"note":"x","queued_ms":12})");
}

TEST_F(EmitTest, ExtraThatIsNotAMapCountsAsNone) {
  Reporter r = Make();
  r.Emit("s", kResultOk, "", "", {}, Extra::array({1, 2}));
  r.Emit("s", kResultOk, "", "", {}, nullptr);
  for (const Event& e : Buffered(r)) EXPECT_EQ(e.extra, Extra::object());
}

TEST_F(EmitTest, ClientLogGetsTheSafeFormOfCodeAndExtra) {
  Reporter r = Make();
  // The three extra keys take different ways: spool is known and gets lowered, ssid is unknown and
  // drops out, and capture_phase is dropped later, on the way into the log.
  r.Emit("route_snapshot", kResultFail, " HTTP_Status ", "boom", milliseconds(7),
         {{"spool", "Engine"}, {"ssid", "HomeNet"}, {"capture_phase", "cleanup"}});
  auto events = Buffered(r);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error_code, " HTTP_Status ") << "the event keeps the code as given";

  auto records = client_log_->records();
  ASSERT_EQ(records.size(), 1u);
  const ClientLogRecord& rec = records[0];
  EXPECT_EQ(rec.event, "route_snapshot");
  EXPECT_EQ(rec.result, "fail");
  EXPECT_EQ(rec.error_code, "http_status");
  EXPECT_EQ(rec.duration_ms, 7);
  EXPECT_EQ(rec.event_id, events[0].event_id);
  EXPECT_EQ(rec.attempt_session, "");
  // capture_phase survives the safe form but is no key of the log's: it is
  // left out rather than have the log refuse the whole record.
  EXPECT_EQ(rec.attrs, (ClientAttrs{{"spool", "engine"}}));
}

TEST_F(EmitTest, ConsoleLineNamesTheEventAsPassed) {
  Reporter r = Make();
  const std::string session = r.CaptureScope().session;
  ::testing::internal::CaptureStdout();
  // The console shows the code with its capitals as passed, but the extra map after filtering, so
  // adapter is missing. 1500 microseconds print as 1ms. The second emit shows the other side: an
  // empty code leaves out its part of the line, while a zero duration and an empty map are still
  // printed.
  r.Emit("foreign_tun_preflight", kResultFail, "Not_A_Code", "", microseconds(1500),
         {{"foreign_tun_count", 2}, {"adapter", "x"}});
  r.Emit("engine_start", kResultOk, "", "", {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[telemetry] version=1.9.12 build=abc1234 session=" + session +
                     " step=foreign_tun_preflight result=fail code=Not_A_Code dur=1ms"
                     " extra=map[foreign_tun_count:2]\n"
                     "[telemetry] version=1.9.12 build=abc1234 session=" +
                     session + " step=engine_start result=ok dur=0ms extra=map[]\n");
}

TEST_F(EmitTest, EmitAfterCloseStillRecords) {
  Reporter r = Make();
  // Close does not stop recording: an event emitted later, such as one for the exit itself, still
  // lands in the buffer.
  r.Close();
  r.Emit("app_exit", kResultOk, "", "", {});
  EXPECT_EQ(Buffered(r).size(), 1u);
}

}  // namespace
}  // namespace vx::telemetry
