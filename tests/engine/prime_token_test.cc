// The start-up fetch made for its telemetry token, against the
// development service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine_fixture.h"

namespace vx::engine {
namespace {

using devservice::ConnectionEnd;
using devservice::kConfigEnginePath;
using devservice::RouteScript;
using ::testing::StartsWith;

class PrimeTokenTest : public EngineTest {
 protected:
  void SetUp() override {
    // Each test gets its own service, so scripted answers, recorded requests and issued tokens do
    // not carry over from one test to the next.
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    // Uploads are refused, so the events stay with the reporter to be read.
    service_->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
  }
  // Copies the token out under the reporter core's own mutex, so it can be read while the reporter
  // is alive.
  static std::string ReporterToken(const Engine& e) {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(e.Telemetry());
    std::lock_guard lock(core.mu);
    return core.token;
  }

  // The engines are locals of the test bodies and are destroyed before the fixture, so the service
  // outlives every engine that talks to it.
  std::unique_ptr<devservice::Service> service_;
};

TEST_F(PrimeTokenTest, InstallsTheTokenAndReportsTheFetchWithTheDecryptedLength) {
  const std::string payload =
      R"({"schema_version":1,"telemetry_token":"tok-1","config":{"a":[1]}})";
  service_->Script(kConfigEnginePath, {.payload = payload});
  auto engine = Make(TestOptions(service_->base_url()));
  // A connect under way holds its own client: it gets the token too.
  ASSERT_TRUE(EngineTestPeer::BeginPreparation(*engine, Context()).ok());

  EXPECT_FALSE(engine->PrimeTelemetryToken(Context()));
  // The reporter and the prepared client hold the token separately, so each is checked. Updating
  // only one of them would leave the other without it.
  EXPECT_EQ(ReporterToken(*engine), "tok-1");
  EXPECT_EQ(EngineTestPeer::Client(*engine).GetToken(), "tok-1");

  auto requests = service_->RequestsTo(kConfigEnginePath);
  // One request in total also shows that beginning the preparation above fetched nothing itself.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Engine-Role"), "prime");
  // Kept to check further down that the console line names the same request the service received.
  const std::string id = requests[0].Header("X-Engine-Request-ID").value_or("");

  auto events = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "ok");
  EXPECT_EQ(events[0].error_code, "");
  // The whole object is compared, so an added field fails the test. The reported schema_version is
  // 0 although the payload says 1, and config_bytes is the length of the plain payload, not of
  // what went over the wire.
  EXPECT_EQ(
      events[0].extra,
      (nlohmann::json{{"schema_version", 0}, {"config_bytes", payload.size()}, {"attempts", 1}}));
  ASSERT_FALSE(console_.Lines().empty());
  EXPECT_THAT(console_.Lines().front(),
              StartsWith("[engine] config request role=prime request_id=" + id +
                         " attempts=1 result=ok elapsed_ms="));
}

TEST_F(PrimeTokenTest, KeepsATokenAnEarlierAttemptBroughtWhenALaterOneFails) {
  // The two scripts are used up in order: the first attempt gets a 503 and the second a reset
  // connection, which gives the two attempts expected below.
  service_->Script(kConfigEnginePath, {.status = 503});
  service_->Script(kConfigEnginePath, {.end = ConnectionEnd::kReset});
  Options o = TestOptions(service_->base_url());
  // The capture_phase and operation fields checked below are expected with this option on. The
  // exact comparison in the test above, which does not set it, has neither.
  o.config_telemetry_v2 = true;
  auto engine = Make(std::move(o));

  Error err = engine->PrimeTelemetryToken(Context());
  ASSERT_TRUE(err);
  const auto issued = service_->model().IssuedTokens();
  ASSERT_FALSE(issued.empty());
  // The fetch as a whole failed, yet the token that came with the 503 must stay installed. The
  // reset that follows must not clear it.
  EXPECT_EQ(ReporterToken(*engine), issued.front());

  auto events = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "fetch_error");
  EXPECT_EQ(events[0].error_msg, err.text());
  EXPECT_EQ(events[0].extra["attempts"], 2);
  EXPECT_EQ(events[0].extra["capture_phase"], "start_failed");
  EXPECT_EQ(events[0].extra["operation"]["request_role"], "prime");
  EXPECT_THAT(console_.Lines().front(), StartsWith("[engine] config request role=prime"));
}

TEST_F(PrimeTokenTest, ReportsUnderTheSessionsOfItsStart) {
  // The delay keeps the fetch in flight long enough for the session to change underneath it.
  service_->Script(kConfigEnginePath, {.delay = 300ms});
  auto engine = Make(TestOptions(service_->base_url()));
  const std::string before = engine->Telemetry().CaptureScope().session;

  // The task uses the engine by reference. The future is declared after the engine and its
  // destructor waits for the task, so the engine stays alive even when an assertion leaves the
  // test early.
  auto primed = std::async(std::launch::async, [&] { return engine->PrimeTelemetryToken({}); });
  // Once the request has arrived, the fetch has surely begun in the old session. Without this wait
  // the new session could come first and the test would prove nothing.
  ASSERT_TRUE(service_->WaitForRequests(1, 30s));
  const std::string after = engine->Telemetry().NewSession();
  ASSERT_EQ(primed.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(primed.get());

  // If both sessions were equal, the comparison below would hold whichever one the event used.
  ASSERT_NE(before, after);
  auto events = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].session, before);
}

TEST_F(PrimeTokenTest, AnAnswerWithoutTokenInstallsNothing) {
  service_->Script(kConfigEnginePath, {.remove = {"telemetry_token"}});
  auto engine = Make(TestOptions(service_->base_url()));
  // A well-delivered answer that lacks the token counts as a failed fetch, and is reported with
  // the same code as a transport failure.
  EXPECT_TRUE(engine->PrimeTelemetryToken(Context()));
  EXPECT_EQ(ReporterToken(*engine), "");
  EXPECT_EQ(EventsOf(*engine, "config_fetch").at(0).error_code, "fetch_error");
}

}  // namespace
}  // namespace vx::engine
