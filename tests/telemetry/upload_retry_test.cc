// What counts as an acknowledged upload, and what happens to a batch that
// is not acknowledged.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "base/strcat.h"
#include "net/http_errors.h"
#include "telemetry/event_post.h"
#include "upload_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::milliseconds;

// Steps are numbered from `first`, so a second call can continue the sequence: EmitSteps(r, 50)
// records s0 to s49 and EmitSteps(r, 480, 50) then records s50 to s529.
void EmitSteps(const Reporter& r, int n, int first = 0) {
  for (int i = first; i < first + n; ++i) r.Emit("s" + std::to_string(i), kResultOk, "", "", {});
}

class UploadRetryTest : public UploadTest {
 protected:
  // Every answer of the upload route from now on.
  void AnswerAlways(ScriptedAnswer answer) {
    // Answers queued with Enqueue are served first; the default covers the requests that come
    // after them.
    service().SetDefault(testing::kEngineLogPath, std::move(answer));
  }
};

TEST_F(UploadRetryTest, AnswersOtherThanAnExactAckFailAllThreeAttempts) {
  std::string long_ack = R"({"ok":true,"accepted":2,"rejected":0,"note":")";
  // The body is valid JSON with the right counts. The filler makes it so long that the read limit
  // cuts it before the closing quote and brace, and what is left no longer parses.
  long_ack += std::string(4096, 'x') + "\"}";
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    const char* want;  // the cause of the third attempt
  };
  // Two events are sent in each case, so an ack must be a 200 with ok true, accepted 2 and
  // rejected 0. EngineAck(1) accepts one event too few; EngineAck(2, 1) has the right accepted
  // count but also reports a rejection.
  const Case cases[] = {
      {"server error", ScriptedAnswer::Status(503), "HTTP 503"},
      {"no content", ScriptedAnswer::Status(204), "HTTP 204"},
      {"created, with an ack",
       ScriptedAnswer::Json(201, R"({"ok":true,"accepted":2,"rejected":0})"), "HTTP 201"},
      {"too few accepted", testing::EngineAck(1), "invalid telemetry acknowledgement"},
      {"some rejected", testing::EngineAck(2, 1), "invalid telemetry acknowledgement"},
      {"not ok", ScriptedAnswer::Json(200, R"({"ok":false,"accepted":2,"rejected":0})"),
       "invalid telemetry acknowledgement"},
      {"not json", ScriptedAnswer::Json(200, "ok"), "invalid telemetry acknowledgement"},
      {"valid ack cut at the read limit", ScriptedAnswer::Json(200, long_ack),
       "invalid telemetry acknowledgement"},
  };
  for (const Case& c : cases) {
    service().SetDefault(testing::kEngineLogPath, c.answer);
    // The service lives through the whole loop and its recorded requests add up, so each case
    // counts from here.
    const size_t before = Uploads().size();
    Reporter r = MakeUploading({.spool_path = ""});
    EmitSteps(r, 2);

    Error err = r.FlushContext();
    // The error text carries the attempt number, the total and the last cause, for example "第 3/3
    // 次: HTTP 503".
    EXPECT_EQ(err.text(), StrCat("第 3/3 次: ", c.want)) << c.name;
    EXPECT_EQ(Uploads().size(), before + 3) << c.name;
    EXPECT_EQ(Buffered(r).size(), 2u) << c.name << ": the batch waits for the next flush";
  }
}

TEST_F(UploadRetryTest, AnAckForExactlyTheBatchEndsTheRetries) {
  service().Enqueue(testing::kEngineLogPath, ScriptedAnswer::Status(502));
  service().Enqueue(testing::kEngineLogPath, testing::EngineAck(1));
  // The first attempt fails on 502 and the second because it accepts 1 of 2 events. This third
  // answer matches the batch; the order of its members and the extra "x" do not matter.
  service().Enqueue(testing::kEngineLogPath,
                    ScriptedAnswer::Json(200, R"({"accepted":2,"rejected":0,"ok":true,"x":[1]})"));
  Reporter r = MakeUploading({.spool_path = ""});
  EmitSteps(r, 2);
  EXPECT_FALSE(r.FlushContext());
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_TRUE(Buffered(r).empty());
}

TEST_F(UploadRetryTest, RedirectIsAFailedAttemptAndIsNeverFollowed) {
  AnswerAlways(ScriptedAnswer::Redirect(302, service().Url("/elsewhere")));
  // The redirect target would acknowledge the one event. If the reporter followed the redirect,
  // the flush would succeed and the error check below would fail.
  service().SetDefault("/elsewhere", testing::EngineAck(1));
  Reporter r = MakeUploading({.spool_path = ""});
  r.Emit("s", kResultOk, "", "", {});

  Error err = r.FlushContext();
  EXPECT_EQ(err.text(), "第 3/3 次: HTTP 302");
  EXPECT_TRUE(HasCode(err, kHttpStatusCode));
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_TRUE(service().RequestsTo("/elsewhere").empty());
}

TEST_F(UploadRetryTest, TransportFailuresAreRetriedToo) {
  // The service records a request even though it then drops the connection, so the attempts can
  // still be counted.
  AnswerAlways(ScriptedAnswer::CloseConnection());
  Reporter r = MakeUploading({.spool_path = ""});
  r.Emit("s", kResultOk, "", "", {});
  Error err = r.FlushContext();
  EXPECT_TRUE(HasCode(err, net::kHttpTransport)) << err.text();
  EXPECT_TRUE(err.text().starts_with("第 3/3 次: ")) << err.text();
  EXPECT_EQ(Uploads().size(), 3u);
}

TEST_F(UploadRetryTest, EachAttemptHasItsOwnTimeLimit) {
  AnswerAlways(ScriptedAnswer::Status(200).WithDelay(milliseconds(10'000)));
  // Long enough for a request to reach the service on a loaded machine,
  // far below the answer's delay.
  Reporter r = MakeUploading({.spool_path = "", .upload_timeout = milliseconds(1'000)});
  r.Emit("s", kResultOk, "", "", {});
  // Three limits of 1'000 ms run one after the other. If the attempts shared one limit, the first
  // would use it up and the error could not name attempt 3 of 3.
  Error err = r.FlushContext();
  EXPECT_TRUE(HasCode(err, net::kHttpTimeout)) << err.text();
  EXPECT_TRUE(err.text().starts_with("第 3/3 次: ")) << err.text();
  EXPECT_FALSE(IsContextError(err)) << "the flush's own context did not end";
  // An attempt cut by its limit may reach the service only afterwards.
  EXPECT_TRUE(service().WaitForRequests(3, milliseconds(10'000)));
  EXPECT_EQ(Uploads().size(), 3u);
}

TEST_F(UploadRetryTest, WaitsTheProductionPlanBetweenAttempts) {
  AnswerAlways(ScriptedAnswer::Status(503));
  ReporterIdentity identity = TestIdentity();
  identity.server = service().base_url();
  // Reporter::New is called directly, with options that name no retry waits, so the default waits
  // apply.
  Reporter r = Reporter::New(identity, {.spool_path = "", .client_log = client_log_});
  r.SetToken("t-1");
  r.Emit("s", kResultOk, "", "", {});
  ASSERT_TRUE(r.FlushContext());

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  // Entry i of the plan is the wait before attempt i, counted from zero: entry 1 lies between the
  // first and second request, entry 2 between the second and third. The bounds are one-sided
  // because scheduling can only add time.
  EXPECT_GE(uploads[1].arrived - uploads[0].arrived, kUploadRetryWaits[1]);
  EXPECT_GE(uploads[2].arrived - uploads[1].arrived, kUploadRetryWaits[2]);
}

TEST_F(UploadRetryTest, EndOfTheContextBetweenAttemptsStopsAndKeepsTheBatch) {
  AnswerAlways(ScriptedAnswer::Status(503));
  ReporterOptions options{.spool_path = ""};
  // The zero lets the first request go out at once. The 30 seconds outlast the 10-second wait for
  // the flush below, so a flush that slept through the cancellation would fail the test.
  options.upload_retry_waits = {SteadyDuration::zero(), std::chrono::seconds(30),
                                std::chrono::seconds(30)};
  Reporter r = MakeUploading(std::move(options));
  r.Emit("s", kResultOk, "", "", {});
  auto [ctx, cancel] = WithCancel(Context());
  // The init-capture gives the task its own Context. Capturing `r` by reference holds because the
  // future of std::async waits for its task when destroyed, and it is destroyed before `r`, also
  // when an assertion returns early.
  auto flush = std::async(std::launch::async, [&r, ctx = ctx] { return r.FlushContext(ctx); });
  ASSERT_TRUE(service().WaitForRequests(1, milliseconds(10'000)));
  cancel.Cancel();

  ASSERT_EQ(flush.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Error err = flush.get();
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.text();
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Buffered(r).size(), 1u);
}

TEST_F(UploadRetryTest, FailedBatchGoesBackInFrontOfEventsRecordedMeanwhile) {
  AnswerGate gate;
  // Only the first attempt is held by the gate; the retries after it get the plain 503 set as
  // default.
  service().Enqueue(testing::kEngineLogPath, gate.Hold(ScriptedAnswer::Status(503)));
  AnswerAlways(ScriptedAnswer::Status(503));
  Reporter r = MakeUploading({.spool_path = ""});
  EmitSteps(r, 50);
  auto flush = std::async(std::launch::async, [&r] { return r.FlushContext(); });
  // The request must have arrived before more events are recorded, or they could join the batch.
  ASSERT_TRUE(service().WaitForRequests(1, milliseconds(10'000)));
  // The batch is out of the buffer while it is in flight.
  EmitSteps(r, 480, 50);
  gate.Release();
  ASSERT_TRUE(flush.get());

  const std::vector<Event> waiting = Buffered(r);
  // 50 failed and 480 new events make 530, and the buffer keeps the newest 500. Of the failed
  // batch s30 to s49 remain at positions 0 to 19, followed by s50 to s529.
  ASSERT_EQ(waiting.size(), kMaxBufferedEvents);
  EXPECT_EQ(waiting.front().step, "s30") << "the 30 oldest of the failed batch give way";
  EXPECT_EQ(waiting[19].step, "s49");
  EXPECT_EQ(waiting[20].step, "s50");
  EXPECT_EQ(waiting.back().step, "s529");
}

TEST_F(UploadRetryTest, EventsRecordedDuringAnAckedUploadStay) {
  AnswerGate gate;
  // The ack is for the two events of the batch. The event recorded while the gate holds the answer
  // is not covered by it, so it must survive in the buffer and in the spool file.
  service().Enqueue(testing::kEngineLogPath, gate.Hold(testing::EngineAck(2)));
  Reporter r = MakeUploading();
  EmitSteps(r, 2);
  auto flush = std::async(std::launch::async, [&r] { return r.FlushContext(); });
  ASSERT_TRUE(service().WaitForRequests(1, milliseconds(10'000)));
  r.Emit("late", kResultOk, "", "", {});
  gate.Release();
  ASSERT_FALSE(flush.get());

  ASSERT_EQ(Buffered(r).size(), 1u);
  EXPECT_EQ(Buffered(r)[0].step, "late");
  ASSERT_EQ(Spooled(r).size(), 1u);
  EXPECT_EQ(Spooled(r)[0].step, "late");
}

}  // namespace
}  // namespace vx::telemetry
