// The fake service itself, as later tests rely on it.
#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"
#include "net/service_fixture.h"
#include "support/fake_service_routes.h"

namespace vx::net {
namespace {

using namespace std::chrono_literals;

class FakeServiceTest : public ServiceTest {
 protected:
  // Returns -1 when no answer came, a value no HTTP status can have, so a failed request cannot
  // pass for an expected status.
  int StatusOf(const std::string& path) {
    auto res = client_.Do(Context(), {.method = "POST", .url = service().Url(path), .body = "{}"});
    EXPECT_TRUE(res.ok()) << res.error().text();
    return res.ok() ? res->status : -1;
  }

  HttpClient client_{{.timeout = 5s}};
};

// Scripted answers are used up in the order they were queued, then the default repeats for as long
// as requests come. Here that gives 503, 502, 200, 200. A path with neither answers 404 but is
// still recorded, hence four requests to the path and five in all.
TEST_F(FakeServiceTest, ScriptedAnswersComeFirstThenTheDefaultThenNotFound) {
  service().Enqueue("/traffic/sync", ScriptedAnswer::Status(503));
  service().Enqueue("/traffic/sync", ScriptedAnswer::Status(502));
  service().SetDefault("/traffic/sync", ScriptedAnswer::Status(200));
  EXPECT_EQ(StatusOf("/traffic/sync"), 503);
  EXPECT_EQ(StatusOf("/traffic/sync"), 502);
  EXPECT_EQ(StatusOf("/traffic/sync"), 200);
  EXPECT_EQ(StatusOf("/traffic/sync"), 200);
  EXPECT_EQ(StatusOf("/traffic/other"), 404);
  EXPECT_EQ(service().RequestsTo("/traffic/sync").size(), 4u);
  EXPECT_EQ(service().RequestCount(), 5u);
}

TEST_F(FakeServiceTest, EngineLogAcknowledgesExactlyTheEventsSent) {
  // The service counts the elements of the events array, so the empty object counts too and three
  // are accepted.
  auto ack = client_.Do(Context(), {.method = "POST",
                                    .url = service().Url(testing::kEngineLogPath),
                                    .body = R"({"events":[{"a":1},{"b":2},{}]})"});
  ASSERT_TRUE(ack.ok()) << ack.error().text();
  EXPECT_EQ(ack->status, 200);
  EXPECT_EQ(ack->body, R"({"ok":true,"accepted":3,"rejected":0})");

  // Here events is an object and not an array, which the service refuses with 400 instead of
  // acknowledging zero events.
  auto bad = client_.Do(Context(), {.method = "POST",
                                    .url = service().Url(testing::kEngineLogPath),
                                    .body = R"({"events":{}})"});
  ASSERT_TRUE(bad.ok()) << bad.error().text();
  EXPECT_EQ(bad->status, 400);
}

TEST_F(FakeServiceTest, RequestsAreRecordedInArrivalOrder) {
  // The statuses do not matter: the paths are unscripted and answer 404, and the service records
  // them all the same.
  for (const char* path : {"/a", "/b", "/c"}) StatusOf(path);
  auto got = service().Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "/a");
  EXPECT_EQ(got[1].path, "/b");
  EXPECT_EQ(got[2].path, "/c");
  EXPECT_LE(got[0].arrived, got[1].arrived);
  EXPECT_LE(got[1].arrived, got[2].arrived);
}

TEST_F(FakeServiceTest, WaitingForRequestsGivesUpAfterItsTimeout) {
  EXPECT_FALSE(service().WaitForRequests(1, 20ms));
  StatusOf("/a");
  // The wait looks at requests already recorded, so one that came before the call satisfies it.
  EXPECT_TRUE(service().WaitForRequests(1, 20ms));
}

TEST_F(FakeServiceTest, StoppingEndsADelayedAnswerAtOnce) {
  service().Enqueue("/log/funnel", ScriptedAnswer::Status(200).WithDelay(kLongDelay));
  Result<HttpResponse> res = MakeError("not run");
  std::jthread client([&] {
    res = client_.Do(Context(), {.method = "POST", .url = service().Url("/log/funnel")});
  });
  // The service must be stopped while the answer is being held back; stopping it before the
  // request arrived would test a refused connection instead.
  ASSERT_TRUE(service().WaitForRequests(1, kPrompt));
  const auto start = std::chrono::steady_clock::now();
  // Destroys the service, so service() must not be used after this line. The held-back answer is
  // dropped, and the client sees the connection fail as a transport error.
  service_.reset();
  // The client thread writes res, so it has to end before res is read below.
  client.join();
  EXPECT_LT(ElapsedSince(start), kPrompt);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().code(), kHttpTransport) << res.error().text();
}

}  // namespace
}  // namespace vx::net
