// Funnel upload against the fake service: batches, the exact
// acknowledgement, retries, and the deferral a rate-limit answer imposes.
#include <gtest/gtest.h>

#include <atomic>

#include "base/strcat.h"
#include "net/http_client.h"
#include "telemetry/funnel/funnel_fixture.h"
#include "telemetry/funnel/funnel_retry_after.h"
#include "telemetry/upload_fixture.h"

namespace vx::telemetry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FunnelAck;
using testing::kFunnelLogPath;
using testing::RateLimited;

// Runs a reporter against the fake service: QueueCounts fills the queue, FlushContext uploads, and
// the tests then look at the requests, the send queue, the spool list and the client log. Each
// request takes the next answer queued for its path; with none left, the service acknowledges the
// batch. Deferrals follow now_ms_, which moves only through Advance, so no test has to sit one
// out. Tests that reach into the funnel state hold the core's mutex, as flushes may run on another
// thread.
constexpr const char* kAttempt = "0123456789abcdef";

class FunnelUploadTest : public UploadTest {
 protected:
  // A reporter whose wall clock the test moves.
  Reporter MakeFunnel(ReporterOptions options = {}) {
    // The clock reads the fixture through this, so the reporter must not outlive the test.
    options.wall_clock = [this] { return WallTime(milliseconds(now_ms_.load())); };
    Reporter r = MakeUploading(std::move(options));
    QueueCounts(r, 0);
    return r;
  }
  // Queues `n` count events under kAttempt.
  static void QueueCounts(const Reporter& r, int n) {
    for (int i = 0; i < n; ++i) {
      // A fatal assertion needs a function that returns void, and a failure ends only this helper,
      // not the test that called it.
      ASSERT_TRUE(r.EmitFunnelForAttempt("hotspot_client_count_changed", kAttempt,
                                         {{"previous_count", 0}, {"client_count", 1}})
                      .ok());
    }
  }
  // Counts funnel requests alone; engine events are posted elsewhere and do not disturb the
  // numbers.
  std::vector<testing::RecordedRequest> FunnelUploads() {
    return service().RequestsTo(kFunnelLogPath);
  }
  void Advance(milliseconds d) { now_ms_ += d.count(); }
  WallTime Now() const { return WallTime(milliseconds(now_ms_.load())); }

  // Atomic because a flush or worker thread may read the clock while the test thread moves it.
  std::atomic<int64_t> now_ms_{kFixedUnixMillis};
};

// A token no header can carry makes a request that cannot be built: both
// uploads give up at once, with the client's own error, unwrapped.
TEST_F(FunnelUploadTest, ARequestThatCannotBeBuiltIsNotRetried) {
  Reporter r = MakeFunnel();
  // A line break is not allowed in a header value, so the client refuses the request before
  // anything is sent.
  r.SetToken("t-1\r\nX-Injected: 1");
  // One engine event gives the engine upload something to send too; otherwise only one of the two
  // errors would appear.
  r.Emit("s", kResultOk, "", "", {});
  QueueCounts(r, 1);
  Error err = r.FlushContext();
  ASSERT_TRUE(err);
  EXPECT_TRUE(HasCode(err, net::kHttpInvalidRequest)) << err.text();
  EXPECT_EQ(err.text(),
            "POST: invalid value of header X-Engine-Telemetry-Token\n"
            "POST: invalid value of header X-Engine-Telemetry-Token")
      << "engine events, then funnel records, each after one attempt";
  EXPECT_EQ(service().RequestCount(), 0u);
  // A failed upload gives up the attempt, not the data: both records wait for a later flush.
  EXPECT_EQ(Buffered(r).size(), 1u);
  EXPECT_EQ(Queued(r).size(), 1u);
}

TEST_F(FunnelUploadTest, WithoutATokenNothingIsPosted) {
  Reporter r = MakeFunnel();
  r.SetToken("");
  QueueCounts(r, 2);
  // No error here does not mean that something was sent; both records are still queued afterwards.
  EXPECT_FALSE(r.FlushContext());
  EXPECT_TRUE(FunnelUploads().empty());
  EXPECT_EQ(Queued(r).size(), 2u);
}

TEST_F(FunnelUploadTest, SendsBatchesOfFiftyAndDropsAcknowledgedRecordsFromTheSpool) {
  Reporter r = MakeFunnel();
  // One more than a batch holds. A flush sends a single batch, so 50 records go out first and the
  // last one needs the second flush.
  QueueCounts(r, 51);
  ASSERT_FALSE(r.FlushContext());
  ASSERT_EQ(FunnelUploads().size(), 1u);
  EXPECT_EQ(Queued(r).size(), 1u);
  EXPECT_EQ(FunnelSpooled(r).size(), 1u);
  ASSERT_FALSE(r.FlushContext());
  ASSERT_EQ(FunnelUploads().size(), 2u);
  EXPECT_TRUE(Queued(r).empty());
  EXPECT_TRUE(FunnelSpooled(r).empty());

  const auto request = FunnelUploads()[0];
  EXPECT_EQ(request.Header("X-Engine-Telemetry-Token"), "t-1");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["machine_id"], "m-0001");
  EXPECT_EQ(body["version"], "1.9.12");
  ASSERT_EQ(body["events"].size(), 50u);
  EXPECT_EQ(body["events"][0]["event_name"], "hotspot_client_count_changed");
  EXPECT_EQ(body["events"][0]["attempt_session"], kAttempt);
  // Checked on the raw text because parsing would hide the order of the keys.
  EXPECT_TRUE(request.body.starts_with(R"({"machine_id":"m-0001","version":"1.9.12","events":[)"))
      << request.body.substr(0, 80);

  bool acked = false;
  for (const ClientLogRecord& rec : client_log_->records()) {
    if (rec.event == "spool_flush_acked" &&
        std::get<std::string>(rec.attrs.at("spool")) == "funnel") {
      acked = std::get<int64_t>(rec.attrs.at("accepted")) == 50;
      // The second flush logs an acknowledgement of one record; stopping at the first match keeps
      // it from overwriting the result for 50.
      break;
    }
  }
  EXPECT_TRUE(acked);
}

TEST_F(FunnelUploadTest, RecordsOfAnotherProgramStayQueuedButAreNeverSent) {
  Reporter r = MakeFunnel();
  QueuedFunnelEvent foreign = SampleFunnelRecord(1);
  // This version is valid, so the check before upload leaves the record alone, but it is not the
  // reporter's own 1.9.12 and stays out of the batch.
  foreign.version = "1.9.11";
  {
    std::lock_guard lock(Core(r).mu);
    Core(r).funnel.buf.push_back(foreign);
    Core(r).funnel.spool.push_back(foreign);
  }
  QueueCounts(r, 1);
  ASSERT_FALSE(r.FlushContext());
  ASSERT_EQ(FunnelUploads().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(FunnelUploads()[0].body)["events"].size(), 1u);
  EXPECT_EQ(Queued(r), std::vector<QueuedFunnelEvent>{foreign});
  // With only the foreign record left there is nothing to send, which counts as success and makes
  // no request.
  ASSERT_FALSE(r.FlushContext());
  EXPECT_EQ(FunnelUploads().size(), 1u);
}

TEST_F(FunnelUploadTest, FlushDropsRecordsThatNoLongerPassAndRewritesTheSpool) {
  Reporter r = MakeFunnel();
  QueuedFunnelEvent bad = SampleFunnelRecord(1);
  bad.event.attributes = {{"backend", "teleport"}};
  {
    std::lock_guard lock(Core(r).mu);
    Core(r).funnel.buf.push_back(bad);
    Core(r).funnel.spool.push_back(bad);
  }
  // With no upload in this flush, the record can only vanish through the check that comes before
  // it.
  r.SetToken("");
  ASSERT_FALSE(r.FlushContext());
  EXPECT_TRUE(Queued(r).empty());
  EXPECT_TRUE(FunnelSpooled(r).empty());
}

TEST_F(FunnelUploadTest, RateLimitDefersUploadsForTheParsedTime) {
  Reporter r = MakeFunnel();
  QueueCounts(r, 3);
  service().Enqueue(kFunnelLogPath, RateLimited("120"));
  // The clock stands still during the flush, so the deadline can be worked out beforehand and
  // compared exactly.
  const WallTime until = Now() + seconds(120);

  Error first = r.FlushContext();
  EXPECT_EQ(first.text(), StrCat("HTTP 429; retry after ", FormatRfc3339Seconds(until)));
  EXPECT_EQ(FunnelUploads().size(), 1u) << "a 429 stops further attempts";
  EXPECT_EQ(Queued(r).size(), 3u);
  EXPECT_EQ(FunnelSpooled(r).size(), 3u);

  // One second short of the deadline, so the flush must still refuse.
  Advance(seconds(119));
  Error deferred = r.FlushContext();
  EXPECT_EQ(deferred.text(), StrCat("funnel upload deferred until ", FormatRfc3339Seconds(until)));
  EXPECT_EQ(FunnelUploads().size(), 1u) << "no request while deferred";

  // Now exactly at the deadline: the deferral ends at that time, not after it.
  Advance(seconds(1));
  EXPECT_FALSE(r.FlushContext());
  EXPECT_EQ(FunnelUploads().size(), 2u);
  EXPECT_TRUE(Queued(r).empty());
}

TEST_F(FunnelUploadTest, AShorterSecondDeferralKeepsTheLaterOne) {
  Reporter r = MakeFunnel();
  QueueCounts(r, 1);
  // While the upload waits for its answer, a later deferral is set (as by
  // an earlier answer); the short one that then arrives must not cut it.
  AnswerGate gate;
  service().Enqueue(kFunnelLogPath, gate.Hold(RateLimited("5")));
  // The flush blocks until the gate opens, so it needs its own thread; waiting for the request
  // below makes sure it is already under way when the later time is set.
  std::jthread flush([&] { EXPECT_EQ(r.FlushContext().text().substr(0, 8), "HTTP 429"); });
  ASSERT_TRUE(service().WaitForRequests(1, seconds(10)));
  // 600 seconds against the 5 in the held answer, so the two candidates cannot be confused.
  const WallTime later = Now() + seconds(600);
  {
    std::lock_guard lock(Core(r).mu);
    Core(r).funnel.retry_after = later;
  }
  gate.Release();
  flush.join();
  // Locked only after the join, so the value read is the one the finished flush left behind.
  std::lock_guard lock(Core(r).mu);
  EXPECT_EQ(Core(r).funnel.retry_after, later);
}

TEST_F(FunnelUploadTest, UnusableRetryAfterGivesNoDeferral) {
  // An absent value sends no header at all; the last one is a well-formed date that lies in the
  // past.
  const std::optional<std::string> headers[] = {std::nullopt, "-1", "1.5", "soon",
                                                "Sun, 06 Nov 1994 08:49:37 GMT"};
  for (const auto& header : headers) {
    SCOPED_TRACE(header.value_or("<none>"));
    ::vx::testing::ScopedSimMachine machine;
    Reporter r = MakeFunnel();
    QueueCounts(r, 1);
    // The service is shared by all cases and keeps its requests, so the count is taken relative to
    // this point.
    const size_t before = FunnelUploads().size();
    service().Enqueue(kFunnelLogPath, RateLimited(header));
    EXPECT_EQ(r.FlushContext().text(), "HTTP 429");
    EXPECT_FALSE(r.FlushContext()) << "the next flush posts again";
    // One request met the 429, which is not retried within its flush, and one came from the second
    // flush.
    EXPECT_EQ(FunnelUploads().size(), before + 2);
  }
}

TEST_F(FunnelUploadTest, AnHttpDateDefersUntilThatTime) {
  Reporter r = MakeFunnel();
  QueueCounts(r, 1);
  // kFixedUnixMillis is 2025-10-09T08:53:20.123Z.
  service().Enqueue(kFunnelLogPath, RateLimited("Thu, 09 Oct 2025 09:00:00 GMT"));
  // That is about 400 seconds ahead of the test clock, which does not move, so the next flush is
  // still deferred.
  EXPECT_EQ(r.FlushContext().text(), "HTTP 429; retry after 2025-10-09T09:00:00Z");
  EXPECT_TRUE(r.FlushContext().text().starts_with("funnel upload deferred until "));
}

TEST_F(FunnelUploadTest, RateLimitOnALaterAttemptEndsTheUploadUnwrapped) {
  Reporter r = MakeFunnel();
  QueueCounts(r, 1);
  // A 503 is retried, so the second attempt meets the 429. That ends the upload at once, without a
  // third request and without the "attempt" prefix.
  service().Enqueue(kFunnelLogPath, testing::ScriptedAnswer::Status(503));
  service().Enqueue(kFunnelLogPath, RateLimited(std::nullopt));
  EXPECT_EQ(r.FlushContext().text(), "HTTP 429");
  EXPECT_EQ(FunnelUploads().size(), 2u);
}

TEST_F(FunnelUploadTest, OnlyAnExactAcknowledgementCounts) {
  struct Case {
    const char* name;
    testing::ScriptedAnswer answer;
    bool ok;
  };
  // All the counts are right, but the padding takes the body past 4096 bytes, so the part that is
  // read is no longer complete JSON.
  const std::string padded =
      StrCat(R"({"ok":true,"n":3,"accepted":3,"inserted":3,"deduplicated":0,"rejected":0,"pad":")",
             std::string(5000, 'x'), "\"}");
  // Inserted and deduplicated must add up to the batch: 2 + 1 = 3 passes, 3 + 1 = 4 does not.
  const Case cases[] = {
      {"deduplicated repeats", FunnelAck(3, 3, 2, 1), true},
      {"inserted too many", FunnelAck(3, 3, 3, 1), false},
      {"not ok", FunnelAck(3, 3, 3, 0, 0, false), false},
      {"rejected one", FunnelAck(3, 3, 3, 0, 1), false},
      {"wrong n", FunnelAck(2, 3, 3, 0), false},
      {"missing counts", testing::ScriptedAnswer::Json(200, R"({"ok":true})"), false},
      {"cut off at 4096 bytes", testing::ScriptedAnswer::Json(200, padded), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::vx::testing::ScopedSimMachine machine;  // no records of the case before
    Reporter r = MakeFunnel();
    QueueCounts(r, 3);
    // A refused acknowledgement is retried, so it is queued once for each of the three attempts;
    // otherwise the next attempt would get the default answer and succeed.
    for (int i = 0; i < (c.ok ? 1 : 3); ++i) service().Enqueue(kFunnelLogPath, c.answer);
    Error err = r.FlushContext();
    if (c.ok) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_TRUE(FunnelSpooled(r).empty());
    } else {
      EXPECT_EQ(err.text(), "attempt 3/3: invalid funnel acknowledgement");
      EXPECT_EQ(Queued(r).size(), 3u);
      EXPECT_EQ(FunnelSpooled(r).size(), 3u);
    }
  }
}

TEST_F(FunnelUploadTest, RedirectsAreNotFollowed) {
  Reporter r = MakeFunnel();
  QueueCounts(r, 1);
  for (int i = 0; i < 3; ++i) {
    // The target is the same path, so a followed redirect would show up as more than three
    // requests.
    service().Enqueue(kFunnelLogPath,
                      testing::ScriptedAnswer::Redirect(302, service().Url(kFunnelLogPath)));
  }
  EXPECT_EQ(r.FlushContext().text(), "attempt 3/3: HTTP 302");
  EXPECT_EQ(FunnelUploads().size(), 3u);

  bool rejected = false;
  for (const ClientLogRecord& rec : client_log_->records()) {
    if (rec.event == "spool_flush_rejected" && rec.error_code == "upload_deferred" &&
        std::get<std::string>(rec.attrs.at("spool")) == "funnel") {
      // Counts records and not attempts: one record was refused, though it was posted three times.
      rejected = std::get<int64_t>(rec.attrs.at("rejected")) == 1;
    }
  }
  EXPECT_TRUE(rejected);
}

TEST_F(FunnelUploadTest, EngineUploadsAreNotDeferredByTheFunnelDeferral) {
  Reporter r = MakeFunnel();
  {
    std::lock_guard lock(Core(r).mu);
    // Set directly, so the funnel upload is deferred without any earlier request that would
    // disturb the counts.
    Core(r).funnel.retry_after = Now() + seconds(60);
  }
  r.Emit("config_fetch", kResultOk, "", "", {});
  QueueCounts(r, 1);
  Error err = r.FlushContext();
  // The flush reports the funnel deferral even though the engine upload in the same call went
  // through.
  EXPECT_TRUE(err.text().starts_with("funnel upload deferred until ")) << err.text();
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_TRUE(FunnelUploads().empty());
}

TEST_F(FunnelUploadTest, TheWorkerUploadsAnEventSoonAfterItIsQueued) {
  // With an hour between regular flushes, an upload within the test has to be set off by the
  // queued event itself.
  Reporter r = MakeFunnel({.flush_every = std::chrono::hours(1)});
  // The thread works on a copy of r that shares its state, so events queued through r reach it and
  // closing r ends Run.
  std::jthread worker([r] { r.Run(); });
  QueueCounts(r, 1);
  // The spool is emptied only after the acknowledgement, so the request has been recorded by the
  // time this holds.
  EXPECT_TRUE(Eventually([&] { return FunnelSpooled(r).empty(); }));
  EXPECT_EQ(FunnelUploads().size(), 1u);
  // Needed before the scope ends: the thread's destructor joins, and Run would otherwise keep it
  // waiting.
  r.Close();
}

}  // namespace
}  // namespace vx::telemetry
