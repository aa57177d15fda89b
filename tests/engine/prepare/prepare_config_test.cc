// A connect's preparation against the development service: the fetched
// configuration read, placed and resolved into a one-shot Prepared, and
// every way it fails with its span or event, code and message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/random_testing.h"
#include "base/strcat.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine/engine_fixture.h"
#include "engine/prepare/clash_placement.h"
#include "prepare_fixture.h"
#include "support/loopback_services.h"

namespace vx::engine {
namespace {

using devservice::kConfigEnginePath;
using devservice::ScriptedAnswer;
using ::testing::HasSubstr;

// Checks how an engine turns a fetched configuration into a Prepared that can be taken once. A
// development service answers with kDocument or a scripted reply. The engine fetches it, probes
// the API port, writes the address into the document, resolves the proxy servers, and holds the
// result until Take hands out a snapshot. PrepareOptions supplies the scripted ports and resolver
// and fixed node names. Failure tests compare the returned error, the status, what is held and the
// telemetry, so that these cannot drift apart.
constexpr const char* kDocument =
    R"({"log":{"level":"warn"},"outbounds":[)"
    R"({"type":"selector","tag":"proxy","outbounds":["s5","ss"]},)"
    R"({"type":"socks","tag":"s5","server":"Proxy.Example","server_port":1080},)"
    R"({"type":"shadowsocks","tag":"ss","server":"192.0.2.5","server_port":8388},)"
    R"({"type":"direct","tag":"direct"}],)"
    R"("experimental":{"clash_api":{"external_controller":"0.0.0.0:9999"}}})";

class PrepareTest : public EngineTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
    // Requests to the log path are answered with 503. The tests read events from the engine, not
    // from the service.
    service_->SetDefault("/log/engine", ScriptedAnswer::Status(503));
    // The call returns an Error, so false means that the document was accepted.
    ASSERT_FALSE(service_->model().SetConfigDocument(kDocument));
    // The document spells the name "Proxy.Example". The script uses the normalised form, which is
    // what the resolver is asked for.
    resolver_->Answer("proxy.example", {"192.0.2.7"});
  }

  // The default 1.9.12 is a version that may move its API port. Tests pass 1.9.8 for one that may
  // not.
  Options PrepareOptions(std::string version = "1.9.12") {
    Options o = TestOptions(service_->base_url());
    o.version = std::move(version);
    o.config_reader = ReadOutline;
    // The engine shares these objects with the fixture, so a test can change their script, or read
    // the calls made, after the engine exists.
    o.endpoint_resolver = resolver_;
    o.loopback_ports = ports_;
    // The generation is a constant and the node id uses the type alone, so the expected values do
    // not depend on the document's length or its servers.
    o.node_naming = {.config_generation_id = [](std::string_view) { return std::string("gen-1"); },
                     .physical_node = [](std::string_view t, std::string_view,
                                         uint16_t) { return std::string(t) + "-id"; }};
    return o;
  }

  static std::string ReporterToken(const Engine& e) {
    telemetry::ReporterCore& core = telemetry::ReporterTestPeer::Core(e.Telemetry());
    // The token is copied into the return value while the lock is still held, so the caller gets a
    // string of its own.
    std::lock_guard lock(core.mu);
    return core.token;
  }

  std::unique_ptr<devservice::Service> service_;
  std::shared_ptr<ScriptedResolver> resolver_ = std::make_shared<ScriptedResolver>();
  std::shared_ptr<ScriptedPorts> ports_ = std::make_shared<ScriptedPorts>();
};

TEST_F(PrepareTest, MakesAOneShotPreparationOfTheFetchedConfiguration) {
  // The tokens have to be in the model before the fetch, because they travel in the same answer.
  // The snapshot is later expected to hold four of them.
  service_->model().SetReplayTokens(devservice::ServiceModel::MakeReplayTokens());
  auto engine = Make(PrepareOptions());
  // Kept to show further down that this entry point stays in the session already open, unlike Up.
  const std::string session = engine->Telemetry().CaptureScope().session;

  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  EXPECT_EQ(engine->Status().state, kStateConnecting);
  // Success leaves the engine connecting and holding the preparation; it is not connected until
  // something takes the Prepared and goes on.
  EXPECT_TRUE(EngineTestPeer::HoldsPrepared(*engine));
  EXPECT_EQ(engine->Telemetry().CaptureScope().session, session);

  const EndpointSet endpoints = (*prepared)->EndpointSet();
  ASSERT_EQ(endpoints.Len(), 2u);
  EXPECT_EQ(endpoints.AddrPorts()[0].addr.ToString(), "192.0.2.5");
  EXPECT_EQ(endpoints.AddrPorts()[1].port, 1080);
  // The console line shows the first 12 characters of the hash and no server addresses.
  EXPECT_TRUE(console_.Has(
      "[engine] proxy endpoints prepared count=2 hash=" + endpoints.Hash().substr(0, 12) + "\n"));

  // The token came with the answer.
  ASSERT_EQ(service_->model().IssuedTokens().size(), 1u);
  // The reporter and the client each keep a token, and both must have taken the one issued with
  // this answer.
  EXPECT_EQ(ReporterToken(*engine), service_->model().IssuedTokens()[0]);
  EXPECT_EQ(EngineTestPeer::Client(*engine).GetToken(), service_->model().IssuedTokens()[0]);
  EXPECT_EQ(service_->RequestsTo(kConfigEnginePath).at(0).Header("X-Engine-Role"), "dataplane");

  auto start = EventsOf(*engine, "attempt_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].extra, (nlohmann::json{{"config_path", "/config/engine"}}));
  auto fetch = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].result, "ok");
  EXPECT_EQ(fetch[0].extra, (nlohmann::json{{"schema_version", 1},
                                            {"config_bytes", std::string(kDocument).size()},
                                            {"attempts", 1}}));

  auto snapshot = (*prepared)->Take(engine.get());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().text();
  EXPECT_EQ(snapshot->schema_version, 1);
  EXPECT_EQ(snapshot->clash_api, "127.0.0.1:9090");
  // The document names the address the program will query, not the
  // service's; every other byte is the service's.
  std::string want(kDocument);
  // 12 is the length of the address being replaced. The expected text is built from kDocument so
  // that a change anywhere else in the document shows up.
  want.replace(want.find("0.0.0.0:9999"), 12, "127.0.0.1:9090");
  EXPECT_EQ(snapshot->config, want);
  EXPECT_EQ(snapshot->replay_tokens.size(), 4u);
  EXPECT_EQ(snapshot->failover_config.generation_id, "gen-1");
  EXPECT_EQ(snapshot->failover_config.node_ids,
            (std::map<std::string, std::string>{{"s5", "socks-id"}, {"ss", "shadowsocks-id"}}));
  // The snapshot carries the generation it was prepared in, so that a later step can tell whether
  // the engine has moved on since.
  EXPECT_EQ(snapshot->epoch, EngineTestPeer::Epoch(*engine));
  // The port is probed once, at the configured address and not at the one the service sent.
  EXPECT_EQ(ports_->probed, std::vector<std::string>{"127.0.0.1:9090"});
  EXPECT_EQ(ports_->limits, std::vector<SteadyDuration>{kPortProbeTimeout});
  // The endpoints stay readable after the take.
  EXPECT_EQ((*prepared)->EndpointSet().Hash(), endpoints.Hash());
}

// Up starts a new session before it records attempt_start. Its own result is ignored, as the
// session of that event is all that matters here.
TEST_F(PrepareTest, AConnectBeginsANewTelemetrySession) {
  auto engine = Make(PrepareOptions());
  const std::string session = engine->Telemetry().CaptureScope().session;
  (void)engine->Up();
  EXPECT_NE(EventsOf(*engine, "attempt_start").at(0).session, session);
}

// Port 9090 is busy and 1.9.12 may move, so the scripted 50555 is used. It must appear both in the
// snapshot and in the document; otherwise the program would query one port while the proxy engine
// listens on another.
TEST_F(PrepareTest, ABusyPortMovesTheAPIWhenTheVersionAllowsIt) {
  ports_->busy = {"127.0.0.1:9090"};
  ports_->free_port = 50555;
  auto engine = Make(PrepareOptions());
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  auto snapshot = (*prepared)->Take(engine.get());
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->clash_api, "127.0.0.1:50555");
  EXPECT_THAT(snapshot->config, HasSubstr(R"("external_controller":"127.0.0.1:50555")"));
  EXPECT_TRUE(
      console_.Has("[engine] 本地 Clash API 端口已被其他进程占用；本实例改用备用 loopback 端口\n"));
  // A successful move is not a failed start, so it leaves a console line and no core_start event.
  EXPECT_TRUE(EventsOf(*engine, "core_start").empty());
}

TEST_F(PrepareTest, AFreePortWithoutRelocationLeavesTheDocumentAsSent) {
  auto engine = Make(PrepareOptions("1.9.8"));
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();
  EXPECT_EQ((*prepared)->Take(engine.get())->config, kDocument);
}

// Declared ahead because the two types need each other: FailureCase names the fixture in its
// callback, and the fixture takes FailureCase as its parameter.
class PrepareFailureTest;

// One row of the failure table: how the case is set up, and what it gives.
struct FailureCase {
  const char* name;
  // Called before the engine is made, so a row may change the options as well as the service and
  // the ports.
  std::function<void(PrepareFailureTest&, Options&)> arrange;
  const char* step;        // the span or event: "config_fetch" or "core_start"
  const char* event_code;  // its code; "" for none
  std::string event_message;
  // The code CodeOf finds in the returned error. It can differ from event_code: the fetch row has
  // fetch_error in the event and fetch_config here.
  std::string up_code;
  std::string text;
};

// The rows' lambdas are not members of the fixture and cannot reach its protected fields, so these
// two accessors are public.
class PrepareFailureTest : public PrepareTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  devservice::Service& service() { return *service_; }
  ScriptedPorts& ports() { return *ports_; }
};

TEST_P(PrepareFailureTest, FailsTheConnectWithItsCodeAndTelemetry) {
  const FailureCase& c = GetParam();
  Options o = PrepareOptions();
  // This must come before Make, which is given the options and takes them over.
  c.arrange(*this, o);
  auto engine = Make(std::move(o));
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text(), c.text);
  EXPECT_EQ(CodeOf(prepared.error()), c.up_code);
  // The status keeps the same text that the caller receives, and a failed preparation is not held
  // for a later take.
  EXPECT_EQ(engine->Status(), (engine::Status{.state = State(kStateError), .error = c.text}));
  EXPECT_FALSE(EngineTestPeer::HoldsPrepared(*engine));

  auto events = EventsOf(*engine, c.step);
  // These failures come after the download, so config_fetch must still have been recorded as a
  // success.
  if (std::string(c.step) == "core_start") {
    EXPECT_EQ(EventsOf(*engine, "config_fetch").at(0).result, "ok");
  }
  // An empty code marks a failure that records no core_start event. The error and the status are
  // already checked, so nothing is left to compare.
  if (std::string(c.event_code).empty()) {
    EXPECT_TRUE(EventsOf(*engine, "core_start").empty());
    return;
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, c.event_code);
  EXPECT_EQ(events[0].error_msg, c.event_message);
}

// The event carries this text alone. The returned error adds a colon and the detail, such as the
// address or the reason why no other port could be had.
const std::string kBusy(kPortBusyText);

INSTANTIATE_TEST_SUITE_P(
    Table, PrepareFailureTest,
    ::testing::Values(
        FailureCase{"Fetch",
                    [](PrepareFailureTest& test, Options&) {
                      auto& s = test.service();
                      // Three failing answers are scripted, so a fetch that tries again meets the
                      // same failure.
                      for (int i = 0; i < 3; ++i) s.Script(kConfigEnginePath, {.status = 500});
                    },
                    "config_fetch", "fetch_error", "config invoke/network: http_status (http 500)",
                    "fetch_config", "拉配置失败: config invoke/network: http_status (http 500)"},
        FailureCase{"ReplayTokens",
                    [](PrepareFailureTest& test, Options&) {
                      // The HTTP exchange succeeds here and the null token object is what fails,
                      // yet the connect still ends with the code fetch_config.
                      test.service().Script(kConfigEnginePath,
                                            {.set = R"({"traffic_replay_tokens":null})"});
                    },
                    "config_fetch", "bad_replay_tokens", "traffic replay token object invalid",
                    "fetch_config",
                    "配置响应的流量重放凭据无效: traffic replay token object invalid"},
        FailureCase{
            "BusyAndRelocationFails",
            [](PrepareFailureTest& test, Options&) {
              auto& p = test.ports();
              p.busy = {"127.0.0.1:9090"};
              // The version allows a move, but no other port can be opened. The cause appears in
              // the returned error and not in the event.
              p.listen_error = MakeError("bind: denied");
            },
            "core_start", "port_conflict", kBusy, "port_conflict",
            kBusy + "：备用本地端口不可用: reserve alternate clash API endpoint: bind: denied"},
        FailureCase{"BusyWithoutRelocation",
                    [](PrepareFailureTest& test, Options& o) {
                      // A version that cannot move never asks for another port, so the message
                      // ends with the busy address itself.
                      o.version = "1.9.8";
                      test.ports().busy = {"127.0.0.1:9090"};
                    },
                    "core_start", "port_conflict", kBusy, "port_conflict",
                    kBusy + "：127.0.0.1:9090"},
        FailureCase{
            "BusyHostName",
            [](PrepareFailureTest& test, Options& o) {
              // The probe accepts a host name, so the port is found busy first. The move then
              // fails because it needs a literal loopback address.
              o.clash_api = "localhost:9090";
              test.ports().busy = {"localhost:9090"};
            },
            "core_start", "port_conflict", kBusy, "port_conflict",
            kBusy + "：备用本地端口不可用: clash API relocation requires literal loopback host"},
        FailureCase{
            "Patch",
            [](PrepareFailureTest& test, Options&) {
              ASSERT_FALSE(test.service().model().SetConfigDocument(R"({"experimental":"x"})"));
            },
            "core_start", "", "", "engine_local",
            "patch clash API endpoint: JSON path element \"experimental\" is not an object"},
        // The alternate port was had: the document is at fault, as when the
        // port is free.
        FailureCase{
            "PatchWhileBusy",
            [](PrepareFailureTest& test, Options&) {
              test.ports().busy = {"127.0.0.1:9090"};
              ASSERT_FALSE(test.service().model().SetConfigDocument(R"({"experimental":"x"})"));
            },
            "core_start", "", "", "engine_local",
            "patch clash API endpoint: JSON path element \"experimental\" is not an object"},
        FailureCase{"NotAnObject",
                    [](PrepareFailureTest& test, Options&) {
                      // The array is refused while the address is being written, before endpoints
                      // are read from it, so the error comes from the patch and not from the
                      // endpoint step.
                      ASSERT_FALSE(test.service().model().SetConfigDocument("[1]"));
                    },
                    "core_start", "", "", "engine_local",
                    "patch clash API endpoint: JSON document is not an object"},
        FailureCase{"NotAnObjectWhileBusy",
                    [](PrepareFailureTest& test, Options&) {
                      test.ports().busy = {"127.0.0.1:9090"};
                      ASSERT_FALSE(test.service().model().SetConfigDocument("[1]"));
                    },
                    "core_start", "", "", "engine_local",
                    "patch clash API endpoint: JSON document is not an object"},
        FailureCase{
            "Endpoints",
            [](PrepareFailureTest& test, Options&) {
              // The missing "experimental" object is created by the patch, so the tor outbound is
              // what fails. The event has the cause alone, and the returned error adds a prefix.
              ASSERT_FALSE(test.service().model().SetConfigDocument(
                  R"({"outbounds":[{"type":"tor","tag":"t"}]})"));
            },
            "core_start", "endpoint_prepare",
            "proxy endpoint preparation failed: dynamic_endpoint_unsupported", "engine_local",
            "准备代理端点失败: proxy endpoint preparation failed: dynamic_endpoint_unsupported"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PrepareTest, TheDefaultPortsFindTheConfiguredAddressTakenOnTheLoopback) {
  // It has to live until the preparation is over, as its open port is what makes the address
  // taken. Version 1.9.8 keeps the engine from moving to another port, which would turn the
  // conflict into a success.
  testing::TcpEcho taken;
  Options o = PrepareOptions("1.9.8");
  o.loopback_ports = nullptr;  // the system's, through the Windows layer
  o.clash_api = StrCat("127.0.0.1:", taken.port());
  auto engine = Make(std::move(o));
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(CodeOf(prepared.error()), kCodePortConflict);
  EXPECT_EQ(prepared.error().text(), StrCat(kBusy, "：127.0.0.1:", taken.port()));
  EXPECT_EQ(engine->Status().state, kStateError);
}

TEST_F(PrepareTest, RequestOptionsThatCannotBeMadeFailBeforeSending) {
  auto engine = Make(PrepareOptions());
  // Declared outside the block so that it outlives the random failure, and started as an error so
  // that it cannot pass for a result by accident.
  Result<std::shared_ptr<Prepared>> prepared = MakeError("unset");
  {
    // Random numbers fail for this one call only. The engine is made beforehand, and the checks
    // run after the failure is lifted.
    testing::ScopedRandomFailure no_random;
    prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  }
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text(), "准备配置请求失败: config request id unavailable");
  EXPECT_EQ(CodeOf(prepared.error()), kCodeFetchConfig);
  EXPECT_TRUE(service_->RequestsTo(kConfigEnginePath).empty());
  auto fetch = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].error_code, "request_prepare");
  // attempts is 0 because the request id could not be made, so nothing was sent; the service
  // confirms that it saw no request.
  EXPECT_EQ(fetch[0].extra, (nlohmann::json{{"attempts", 0}}));
}

// The tor outbound fails the endpoint step after the fetch is done. The token that came with the
// answer is kept and not rolled back.
TEST_F(PrepareTest, AFailureAfterTheFetchKeepsItsToken) {
  ASSERT_FALSE(service_->model().SetConfigDocument(R"({"outbounds":[{"type":"tor"}]})"));
  auto engine = Make(PrepareOptions());
  ASSERT_FALSE(engine->PrepareConfigInCurrentSessionContext(Context()).ok());
  EXPECT_EQ(ReporterToken(*engine), service_->model().IssuedTokens().at(0));
}

TEST_F(PrepareTest, APreparationWhileConnectingIsRefusedAndChangesNothing) {
  auto engine = Make(PrepareOptions());
  // Puts the engine into the connecting state without fetching, so a request seen later could only
  // come from the second call.
  ASSERT_TRUE(EngineTestPeer::BeginPreparation(*engine, Context()).ok());
  const uint64_t epoch = EngineTestPeer::Epoch(*engine);
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text(), "已在 connecting 状态");
  // The refused call must leave the epoch alone, since a new one would make the preparation
  // already under way stale.
  EXPECT_EQ(EngineTestPeer::Epoch(*engine), epoch);
  EXPECT_TRUE(service_->RequestsTo(kConfigEnginePath).empty());
  EXPECT_TRUE(EventsOf(*engine, "attempt_start").empty());
}

TEST_F(PrepareTest, TheCallersCancellationDuringTheFetchEndsItDisconnected) {
  // The delay is longer than the waits of 30 seconds below, so the answer cannot arrive before the
  // cancellation is seen.
  service_->Script(kConfigEnginePath, {.delay = std::chrono::seconds(60)});
  auto engine = Make(PrepareOptions());
  auto [ctx, cancel] = WithCancel(Context());
  auto prepared = std::async(
      std::launch::async, [&, c = ctx] { return engine->PrepareConfigInCurrentSessionContext(c); });
  // Waiting for the request makes sure that the fetch has begun. Cancelled any sooner, the call
  // could end before sending, and attempts would not be 1.
  ASSERT_TRUE(service_->WaitForRequests(1, std::chrono::seconds(30)));
  cancel();
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = prepared.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "连接已取消: context canceled");
  // Being cancelled is not an error state: the status is back to its default, with no error text.
  EXPECT_EQ(engine->Status(), engine::Status{});
  auto fetch = EventsOf(*engine, "config_fetch");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0].error_code, "fetch_cancelled");
  EXPECT_EQ(fetch[0].error_msg, "context canceled");
  EXPECT_EQ(fetch[0].extra["attempts"], 1);
}

// Two ways for an engine to move on while a lookup is running. The returned text tells which of
// them stopped the preparation.
struct LateCase {
  const char* name;
  bool down;  // a Down; else the generation moves on without ending the context
  const char* text;
};

class LateResolutionTest : public PrepareTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateResolutionTest, AResolutionOvertakenIsNotStored) {
  // Holds the lookup until Release, which opens a gap between the finished fetch and the storing
  // of its result.
  resolver_->Hold();
  auto engine = Make(PrepareOptions());
  auto prepared = std::async(
      std::launch::async, [&] { return engine->PrepareConfigInCurrentSessionContext(Context()); });
  // The engine must be inside the lookup before the test acts, or the change could come before the
  // step it is meant to overtake.
  ASSERT_TRUE(resolver_->WaitHeld());
  if (GetParam().down) {
    ASSERT_FALSE(engine->Down());
  } else {
    EngineTestPeer::AdvanceEpoch(*engine);
  }
  // Saved after the change and before the lookup goes on, so the late result can be shown to leave
  // the stored status as it is.
  const engine::Status after = EngineTestPeer::Stored(*engine);
  resolver_->Release();
  ASSERT_EQ(prepared.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto got = prepared.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), GetParam().text);
  // Being overtaken is not a failure of the connect, so it carries no code and records no
  // core_start event.
  EXPECT_EQ(CodeOf(got.error()), "");
  EXPECT_EQ(EngineTestPeer::Stored(*engine), after);
  EXPECT_FALSE(EngineTestPeer::HoldsPrepared(*engine));
  EXPECT_TRUE(EventsOf(*engine, "core_start").empty());
}

// A Down ends the context, so the late result reads as a cancellation. A newer generation leaves
// the context alive, and the result is then turned away as stale.
INSTANTIATE_TEST_SUITE_P(
    Overtaken, LateResolutionTest,
    ::testing::Values(LateCase{"ByADown", true, "连接已取消: context canceled"},
                      LateCase{"ByANewerGeneration", false,
                               "配置准备已过期: prepared engine configuration is stale"}),
    [](const auto& p) { return std::string(p.param.name); });

// Take gives the snapshot to the engine that made it, and once. The order of the checks matters:
// the refusals come first and do not use up the preparation, so the right engine still succeeds
// after them.
TEST_F(PrepareTest, APreparedIsTakenOnceAndOnlyByItsEngine) {
  auto engine = Make(PrepareOptions());
  auto other = Make(PrepareOptions());
  auto prepared = engine->PrepareConfigInCurrentSessionContext(Context());
  ASSERT_TRUE(prepared.ok()) << prepared.error().text();

  // Goes through TakePrepared because there is no object to call Take on when the pointer is null.
  EXPECT_EQ(TakePrepared(nullptr, engine.get()).error().text(),
            "prepared engine configuration is nil");
  EXPECT_EQ((*prepared)->Take(other.get()).error().text(),
            "prepared engine configuration belongs to another engine");
  auto taken = (*prepared)->Take(engine.get());
  ASSERT_TRUE(taken.ok());
  EXPECT_FALSE(taken->config.empty());
  EXPECT_EQ((*prepared)->Take(engine.get()).error().text(),
            "prepared engine configuration already consumed");
  // Clear drops the document and the address but keeps the epoch and the cancel function, so the
  // holder can still end the attempt and tell which generation it belongs to.
  taken->Clear();
  EXPECT_TRUE(taken->config.empty());
  EXPECT_TRUE(taken->clash_api.empty());
  EXPECT_NE(taken->epoch, 0u);
  EXPECT_NE(taken->cancel, nullptr);
}

}  // namespace
}  // namespace vx::engine
