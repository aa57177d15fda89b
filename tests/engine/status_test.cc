// The engine's status as the controller and the page read it: its JSON in
// each state, the quota it keeps across downs, and the proxy engine's live
// totals and node while connected, read within one bound.
#include <gtest/gtest.h>

#include "base/json.h"
#include "devservice/service.h"
#include "engine_fixture.h"

namespace vx::engine {
namespace {

using devservice::ScriptedAnswer;

// Checks what Status() returns in each state, mostly as the whole JSON text, so that a changed
// key, order or null shows. The states are entered through EngineTestPeer instead of a real
// connect: Connecting records a dataplane, and Connected goes on to RecordConnected with the epoch
// and run of that same attempt. Once connected, Status() also asks the API at the dataplane's
// clash_api address for totals and the current node. When that read fails or takes too long, the
// stored node and zero totals are shown.
std::string Json(const engine::Status& s) { return DumpJson(StatusJson(s)); }

class StatusTest : public EngineTest {
 protected:
  // Into "connecting" with a dataplane whose API is at `clash_api`.
  EngineTestPeer::Attempt Connecting(Engine& e, std::string clash_api = "127.0.0.1:1") {
    // The attempt is returned so that the caller can connect or fail this very one:
    // RecordConnected takes its epoch and run, FailUp its epoch.
    auto attempt = EngineTestPeer::BeginPreparation(e, Context());
    EXPECT_TRUE(attempt.ok());
    EXPECT_TRUE(EngineTestPeer::RecordDataplane(e, attempt->epoch, attempt->run,
                                                {.instance = std::make_shared<FakeInstance>(),
                                                 .clash_api = std::move(clash_api),
                                                 .schema_version = 1}));
    return *attempt;
  }
  void Connected(Engine& e, std::string clash_api = "127.0.0.1:1") {
    EngineTestPeer::Attempt a = Connecting(e, std::move(clash_api));
    EXPECT_TRUE(EngineTestPeer::RecordConnected(e, a.epoch, a.run, HashNodeTag("node-a"), nullptr));
  }

  // Returns null after a failed start. ASSERT macros need a function returning void, so the
  // failure is only recorded here and each caller must check the pointer before using it.
  std::unique_ptr<devservice::Service> StartLocalAPI() {
    auto started = devservice::Service::Start();
    EXPECT_TRUE(started.ok()) << started.error().text();
    return started.ok() ? std::move(*started) : nullptr;
  }
  static std::string Address(const devservice::Service& api) {
    return "127.0.0.1:" + std::to_string(api.port());
  }
};

TEST_F(StatusTest, AFreshEngineIsDisconnectedWithUnknownQuota) {
  auto engine = Make();
  // Unknown quota is null and not 0, so a reader can tell it from a quota that is used up.
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"disconnected","node":"","up":0,"down":0,"left_mb":null,)"
            R"("used_mb":null,"schema_version":0})");
  EXPECT_FALSE(engine->Connected());
}

TEST_F(StatusTest, AKnownQuotaShowsInEveryStateAndSurvivesADown) {
  auto engine = Make();
  // The first number is what is left and the second what is used: 300 becomes left_mb and 20
  // becomes used_mb.
  EngineTestPeer::SetQuota(*engine, 300, 20);
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"disconnected","node":"","up":0,"down":0,"left_mb":300,)"
            R"("used_mb":20,"schema_version":0})");

  EngineTestPeer::Attempt a = Connecting(*engine);
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"connecting","node":"","up":0,"down":0,"left_mb":300,)"
            R"("used_mb":20,"schema_version":1})");

  ASSERT_TRUE(
      EngineTestPeer::RecordConnected(*engine, a.epoch, a.run, HashNodeTag("node-a"), nullptr));
  // This attempt has the default address, where no API answers, so the node is the stored one and
  // both totals are 0.
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"connected","node":")" + HashNodeTag("node-a") +
                R"(","up":0,"down":0,"left_mb":300,"used_mb":20,"schema_version":1})");
  EXPECT_TRUE(engine->Connected());

  // A false Error means success. The down clears the node and takes schema_version from 1 back to
  // 0, while the quota of 300 and 20 stays.
  ASSERT_FALSE(engine->Down());
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"disconnected","node":"","up":0,"down":0,"left_mb":300,)"
            R"("used_mb":20,"schema_version":0})");

  // A new attempt needs its own epoch, so the old one is overwritten. Its dataplane brings
  // schema_version 1 again, which FailUp takes back to 0.
  a = Connecting(*engine);
  (void)EngineTestPeer::FailUp(*engine, a.epoch, kCodeFetchConfig, MakeError("拉配置失败: x"));
  EXPECT_EQ(Json(engine->Status()), R"({"state":"error","node":"","up":0,"down":0,"left_mb":300,)"
                                    R"("used_mb":20,"schema_version":0,"error":"拉配置失败: x"})");
}

TEST_F(StatusTest, AFailedConnectShowsItsCauseWithSchemaZeroAndNoNode) {
  auto engine = Make();
  EngineTestPeer::Attempt a = Connecting(*engine);
  (void)EngineTestPeer::FailUp(*engine, a.epoch, kCodeNoUsableNode, MakeError("节点不可用"));
  EXPECT_EQ(Json(engine->Status()), R"({"state":"error","node":"","up":0,"down":0,"left_mb":null,)"
                                    R"("used_mb":null,"schema_version":0,"error":"节点不可用"})");
}

TEST_F(StatusTest, ConnectedShowsTheLiveTotalsAndTheSelectorsCurrentNode) {
  auto api = StartLocalAPI();
  ASSERT_NE(api, nullptr);
  // The two totals differ and stand in the opposite order to the status, so a swap would show:
  // uploadTotal 1234 must become up, and downloadTotal 5678 must become down.
  api->SetDefault("/connections",
                  ScriptedAnswer::Json(200, R"({"downloadTotal":5678,"uploadTotal":1234,)"
                                            R"("connections":[],"memory":1})"));
  api->SetDefault("/proxies/proxy",
                  ScriptedAnswer::Json(200, R"({"type":"Selector","now":"node-b","all":[]})"));
  auto engine = Make();
  Connected(*engine, Address(*api));

  // RecordConnected stored the hash of node-a, but the selector now names node-b. The live name
  // wins and is hashed before it is shown.
  EXPECT_EQ(Json(engine->Status()),
            R"({"state":"connected","node":")" + HashNodeTag("node-b") +
                R"(","up":1234,"down":5678,"left_mb":null,"used_mb":null,"schema_version":1})");
  // The stored status never holds the totals.
  EXPECT_EQ(EngineTestPeer::Stored(*engine).up, 0);
  // The live answer changes only the status handed out. The stored node stays node-a, which is
  // what a later failed read falls back to.
  EXPECT_EQ(EngineTestPeer::Stored(*engine).node, HashNodeTag("node-a"));
}

// Both answers are set or neither is: the test looks only at connections before it dereferences
// proxy as well.
struct UnreadableCase {
  const char* name;
  std::optional<ScriptedAnswer> connections;  // none: the API is not there at all
  std::optional<ScriptedAnswer> proxy;
};

class UnreadableAPITest : public StatusTest,
                          public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableAPITest, LeavesTheStoredNodeAndZeroTotals) {
  const UnreadableCase& c = GetParam();
  std::unique_ptr<devservice::Service> api;
  std::string address = "127.0.0.1:1";
  if (c.connections) {
    api = StartLocalAPI();
    ASSERT_NE(api, nullptr);
    api->SetDefault("/connections", *c.connections);
    api->SetDefault("/proxies/proxy", *c.proxy);
    address = Address(*api);
  }
  auto engine = Make();
  Connected(*engine, address);
  const engine::Status s = engine->Status();
  EXPECT_EQ(s.node, HashNodeTag("node-a"));
  EXPECT_EQ(s.up, 0);
  EXPECT_EQ(s.down, 0);
  // An API that can't be read does not count as a lost connection, so the state stays connected.
  EXPECT_EQ(s.state, kStateConnected);
}

// In the last case only uploadTotal has the wrong type, yet down is expected to be 0 and not 2:
// the totals are taken together or not at all. The case names become test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, UnreadableAPITest,
    ::testing::Values(UnreadableCase{"Unreachable", std::nullopt, std::nullopt},
                      UnreadableCase{"ServerErrors", ScriptedAnswer::Json(500, "{}"),
                                     ScriptedAnswer::Json(500, "{}")},
                      UnreadableCase{"NotJson", ScriptedAnswer::Json(200, "not json"),
                                     ScriptedAnswer::Json(200, "[1]")},
                      UnreadableCase{
                          "EmptyNowAndTotalsOfTheWrongType",
                          ScriptedAnswer::Json(200, R"({"uploadTotal":"1","downloadTotal":2})"),
                          ScriptedAnswer::Json(200, R"({"now":""})")}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(StatusTest, AHangingAPIHoldsStatusNoLongerThanItsBound) {
  auto api = StartLocalAPI();
  ASSERT_NE(api, nullptr);
  // Both answers come after 120s, far past the 30s checked below, so the test can pass only if
  // Status() gives up waiting.
  api->SetDefault("/connections", ScriptedAnswer::Json(200, "{}").WithDelay(120s));
  api->SetDefault("/proxies/proxy", ScriptedAnswer::Json(200, "{}").WithDelay(120s));
  Options o = TestOptions();
  // One budget of 200ms covers the reads together. With only the 100s limit of each read, a single
  // hanging answer would already break the 30s check.
  o.limits.status_read_budget = 200ms;
  o.limits.clash_read_timeout = 100s;  // each read alone would wait far longer
  auto engine = Make(std::move(o));
  Connected(*engine, Address(*api));

  const SteadyTime start = SteadyClock::now();
  const engine::Status s = engine->Status();
  // The margin over 200ms is wide so that a slow machine does not fail the test, yet it is well
  // below the 100s of one read.
  EXPECT_LT(SteadyClock::now() - start, 30s);
  EXPECT_EQ(s.node, HashNodeTag("node-a"));
  EXPECT_EQ(s.up, 0);
  EXPECT_EQ(s.down, 0);
}

}  // namespace
}  // namespace vx::engine
