/*
 * Drives a Reporter against a scripted HTTP service and checks what happens to telemetry events
 * between emission and acknowledgement. Events enter through Emit, or through a spool file written
 * before the reporter is made, and wait in a buffer and a spool. FlushContext posts them, and the
 * service's answer decides whether they leave both places or stay for a later flush. The tests
 * then compare the recorded requests with the buffer, the spool, the file on disk and the client
 * log.
 */
#include "telemetry/event_upload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "telemetry/event_record.h"
#include "telemetry/spool.h"
#include "upload_fixture.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"

namespace vx::telemetry {
namespace {

using std::chrono::milliseconds;

constexpr const char* kSpoolPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";
constexpr const char* kBackupPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json.bak";

// Numbers the steps from first, so the names s0, s1 and so on record emission order and a lost or
// reordered event shows in a comparison.
void EmitSteps(const Reporter& r, int n, int first = 0) {
  for (int i = first; i < first + n; ++i) r.Emit("s" + std::to_string(i), kResultOk, "", "", {});
}

// An event without a step yields an empty string, so a missing key surfaces as a mismatch in the
// caller's comparison instead of an exception.
std::vector<std::string> Steps(const nlohmann::json& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.value("step", ""));
  return out;
}

class EventUploadTest : public UploadTest {};

TEST_F(EventUploadTest, PostsTheWaitingEventsWithTheTokenAndClearsThemOnAck) {
  Reporter r = MakeUploading();
  EmitSteps(r, 3);
  // Copied before the flush, because the acknowledgement empties the buffer and would leave
  // nothing to compare the request with.
  const std::vector<Event> before = Buffered(r);

  // An Error tests true when it holds a failure, so EXPECT_FALSE means the flush succeeded.
  EXPECT_FALSE(r.FlushContext());

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].method, "POST");
  EXPECT_EQ(uploads[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(uploads[0].Header("X-Engine-Telemetry-Token"), "t-1");
  const nlohmann::json sent = SentEvents(uploads[0]);
  ASSERT_EQ(sent.size(), 3u);
  // Parsing and dumping the expected encoding puts both sides through the same serializer, so key
  // order and whitespace cannot cause a difference.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(sent[i].dump(), nlohmann::json::parse(EncodeEvent(before[i])).dump()) << i;
  }
  EXPECT_TRUE(Buffered(r).empty());
  EXPECT_TRUE(Spooled(r).empty());
  for (const char* path : {kSpoolPath, kBackupPath}) {
    EXPECT_TRUE(fs::IsNotExist(fs::Stat(path).error())) << path << " is gone with the last event";
  }
}

// Every case takes away exactly one precondition of an upload and keeps the others, so a request
// would point at the single check that let it through.
TEST_F(EventUploadTest, NothingIsSentWithoutEventsTokenMachineOrVersion) {
  struct Case {
    const char* name;
    bool event_waits;
    const char* token;
    const char* machine_id;
    const char* version;
  };
  const Case cases[] = {
      {"nothing waits", false, "t-1", "m-0001", "1.9.12"},
      {"token cleared", true, "", "m-0001", "1.9.12"},
      {"no machine identifier", true, "t-1", "", "1.9.12"},
      {"no version", true, "t-1", "m-0001", ""},
  };
  for (const Case& c : cases) {
    ReporterIdentity identity = TestIdentity();
    identity.server = service().base_url();
    identity.machine_id = c.machine_id;
    identity.version = c.version;
    Reporter r = Make({.spool_path = ""}, std::move(identity));
    r.SetToken(c.token);
    if (c.event_waits) r.Emit("config_fetch", kResultOk, "", "", {});

    // A missing precondition is not an error: the flush reports success, and an event that was
    // waiting is still in the buffer afterwards.
    EXPECT_FALSE(r.FlushContext()) << c.name;
    EXPECT_EQ(Buffered(r).size(), c.event_waits ? 1u : 0u) << c.name;
  }
  // The service counts requests across the whole loop, so one check at the end covers the four
  // cases.
  EXPECT_EQ(service().RequestCount(), 0u);
}

TEST_F(EventUploadTest, SendsAtMostFiftyAFlushOldestFirst) {
  Reporter r = MakeUploading({.spool_path = ""});
  EmitSteps(r, 120);
  for (int flush = 0; flush < 3; ++flush) EXPECT_FALSE(r.FlushContext()) << flush;

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  const size_t want[] = {50, 50, 20};
  // Runs on across the batches: 120 events split into 50, 50 and 20, and the second batch has to
  // start at s50, the third at s100.
  int next = 0;
  for (size_t i = 0; i < uploads.size(); ++i) {
    const std::vector<std::string> steps = Steps(SentEvents(uploads[i]));
    ASSERT_EQ(steps.size(), want[i]) << i;
    for (const std::string& step : steps) EXPECT_EQ(step, "s" + std::to_string(next++));
  }
  EXPECT_TRUE(Buffered(r).empty());
}

TEST_F(EventUploadTest, SendsBoundedCopiesAndRemovesTheSpooledOriginals) {
  // An event from an older spool, with a value telemetry no longer takes.
  Event old = SampleEvent("node_probe", 1);
  old.result = "fail";
  old.extra = {{"failure_class", "radio_off"}, {"mode", "auto"}};
  ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
  // The file must be in place before the reporter is made, since the reporter takes up the spool
  // when it starts.
  ASSERT_FALSE(fs::WriteFileAtomic(kSpoolPath, EncodeEventArray({old})));

  Reporter r = MakeUploading();
  ASSERT_EQ(Spooled(r).size(), 1u);
  EXPECT_FALSE(r.FlushContext());

  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // The copy that was sent lost failure_class and kept mode. It therefore differs from the spooled
  // original, and the acknowledgement still has to find that original by something other than
  // equal content.
  EXPECT_EQ(SentEvents(uploads[0])[0]["extra"], (nlohmann::json{{"mode", "auto"}}));
  EXPECT_TRUE(Spooled(r).empty()) << "the original left the spool with its bounded copy's ack";
}

TEST_F(EventUploadTest, EventsOfAnotherMachineOrVersionStaySpooled) {
  Event foreign = SampleEvent("engine_start", 1);
  foreign.machine_id = "m-other";
  foreign.version = "1.9.11";
  ASSERT_FALSE(fs::MkdirAll("C:\\ProgramData\\VivuZaruvuVeDa"));
  ASSERT_FALSE(fs::WriteFileAtomic(kSpoolPath, EncodeEventArray({foreign})));

  Reporter r = MakeUploading();
  r.Emit("mine", kResultOk, "", "", {});
  EXPECT_FALSE(r.FlushContext());
  EXPECT_FALSE(r.FlushContext()) << "only the foreign event is left: nothing to send";

  ASSERT_EQ(Uploads().size(), 1u);
  EXPECT_EQ(Steps(SentEvents(Uploads()[0])), std::vector<std::string>{"mine"});
  ASSERT_EQ(Buffered(r).size(), 1u);
  EXPECT_EQ(Buffered(r)[0].machine_id, "m-other");
  ASSERT_EQ(Spooled(r).size(), 1u);
  auto file = fs::ReadFile(kSpoolPath);
  ASSERT_TRUE(file.ok()) << file.error().text();
  // Byte equality shows two things: the acknowledged event is out of the file, and the foreign one
  // was written back without being changed.
  EXPECT_EQ(*file, EncodeEventArray({foreign}));
}

TEST_F(EventUploadTest, AckAndFailureAreMirroredInTheClientLog) {
  Reporter r = MakeUploading({.spool_path = ""});
  EmitSteps(r, 2);
  ASSERT_FALSE(r.FlushContext());
  // The first flush has already been acknowledged by the service's usual answer; from here on
  // requests to this path get a 503.
  service().SetDefault(testing::kEngineLogPath, ScriptedAnswer::Status(503));
  EmitSteps(r, 3);
  ::testing::internal::CaptureStdout();
  Error err = r.FlushContext();
  // Capture ends before the ASSERT below, because a failed ASSERT returns at once and would leave
  // stdout redirected for later tests.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);

  // The line reports the third of three tries, so the retries were used up, and says the 3 events
  // of this batch are kept for replay.
  EXPECT_EQ(out, "[telemetry] flush 失败: 第 3/3 次: HTTP 503（本批 3 条保留待重放）\n");
  // Two events, their ack, three events, their failure.
  auto records = client_log_->records();
  // Two emits fill indexes 0 and 1, which puts the acknowledgement at index 2; three more emits
  // and the failure bring the count to 7.
  ASSERT_EQ(records.size(), 7u);
  const ClientLogRecord& acked = records[2];
  EXPECT_EQ(acked.event, "spool_flush_acked");
  EXPECT_EQ(acked.result, "acked");
  EXPECT_EQ(acked.error_code, "");
  EXPECT_EQ(acked.attrs,
            (ClientAttrs{{"spool", "engine"}, {"accepted", int64_t{2}}, {"rejected", int64_t{0}}}));
  const ClientLogRecord& rejected = records.back();
  EXPECT_EQ(rejected.event, "spool_flush_rejected");
  EXPECT_EQ(rejected.result, "rejected");
  EXPECT_EQ(rejected.error_code, "upload_deferred");
  EXPECT_EQ(rejected.attrs, (ClientAttrs{{"spool", "engine"}, {"rejected", int64_t{3}}}));
  EXPECT_EQ(rejected.event_id.size(), 64u);
}

TEST_F(EventUploadTest, SpoolThatCannotBeClearedAfterTheAckIsSentAgainByTheNextProcess) {
  {
    Reporter r = MakeUploading();
    EmitSteps(r, 2);
    // Makes removal of the spool file fail, so the service has the events while the file on disk
    // still lists them.
    win::sim::InjectFault(
        {.function = "DeleteFileW", .argument = kSpoolPath, .error = win::ERROR_ACCESS_DENIED});
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(r.FlushContext()) << "the service has the events";
    const std::string out = ::testing::internal::GetCapturedStdout();
    win::sim::ClearFaults();
    // Just the fixed prefix is compared, because the rest of the line depends on the error text.
    EXPECT_TRUE(out.starts_with("[telemetry] 清理本地 spool 失败: ")) << out;
    // The reporter's own view of the spool is cleared although the file survived, so this process
    // does not resend the events; the next one does.
    EXPECT_TRUE(Spooled(r).empty());
    EXPECT_EQ(client_log_->records().back().event, "spool_flush_acked");
  }
  // Made after the first reporter is destroyed and the fault is cleared. It loads s0 and s1 from
  // the leftover file, so delivery is at least once and the same event can reach the service
  // twice.
  Reporter next = MakeUploading();
  EXPECT_EQ(Steps(SentEvents(Uploads()[0])), (std::vector<std::string>{"s0", "s1"}));
  std::vector<std::string> replayed;
  for (const Event& e : Buffered(next)) replayed.push_back(e.step);
  EXPECT_EQ(replayed, (std::vector<std::string>{"s0", "s1"}));
}

TEST_F(EventUploadTest, CloseContextUploadsWhatWaits) {
  Reporter r = MakeUploading({.spool_path = ""});
  r.Emit("app_exit", kResultOk, "", "", {});
  EXPECT_FALSE(r.CloseContext());
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_TRUE(Buffered(r).empty());
}

}  // namespace
}  // namespace vx::telemetry
