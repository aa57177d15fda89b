// One Mobile Hotspot attempt: its steps in order, what it hands the
// backend, and for a failure at each step what its teardown undoes.
#include "modern_fixture.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs single modern attempts against a scripted backend and engine and compares the exact order
// of the calls they receive. A successful attempt recovers the journal, prepares the engine,
// checks for foreign tunnels, pins the physical routes, starts the engine, finds its TUN and then
// starts the hotspot and verifies the node. Down, or a failure on the way, undoes what was set up
// and ends by recovering the journal again where that is allowed. Later tests put real entries in
// the simulated adapter list, or read the telemetry a failure sends.
TEST_F(ModernAttemptTest, AnAttemptRunsItsStepsInOrderAndADownUndoesThemInOrder) {
  Options o = ScriptedOptions();
  std::vector<std::string> steps;
  o.seams.attempt_step = [&](std::string_view step) { steps.emplace_back(step); };
  auto c = Make(std::move(o));
  ASSERT_FALSE(c->Up());
  const wifi::Status s = c->Status();
  EXPECT_EQ(s.state, "on");
  EXPECT_EQ(s.step, "connected");
  EXPECT_EQ(s.backend, "modern");
  EXPECT_TRUE(s.hotspot_on);
  EXPECT_TRUE(s.ics_bound);
  EXPECT_THAT(steps,
              ElementsAre("attempt_start", "modern_recovery", "modern_static_probe", "fetch_config",
                          "foreign_tun_preflight", "modern_physical_routes", "modern_prepare_pins",
                          "dataplane", "tun_up", "modern_hotspot_start", "node_ready"));
  // Only scripted calls are logged, so this list is shorter than the steps above: the static
  // probe, for one, leaves no entry.
  EXPECT_THAT(Calls(), ElementsAre("Backend.Recover", "Engine.Prepare", "ForeignTun", "Routes",
                                   "Backend.Prepare", "Engine.Start", "FindTun",
                                   "Prepared.StartWithTUN", "Engine.Finalize"));
  EXPECT_THAT(Operations(),
              ElementsAre("modern_recovery:ok", "modern_static_probe:ok", "engine_prepare:ok",
                          "foreign_tun_preflight:ok", "physical_route_snapshot:ok",
                          "modern_prepare_pins:ok", "engine_start:ok", "tun_resolve:ok",
                          "modern_start_tethering:ok", "engine_finalize_ready:ok"));
  ASSERT_EQ(backend_->Prepares().size(), 1u);
  ASSERT_EQ(backend_->Prepares()[0].routes.size(), 1u);
  // The route handed over for pinning is that of the proxy endpoint, taken before the engine
  // brings up its TUN.
  EXPECT_EQ(backend_->Prepares()[0].routes[0].endpoint.ToString(), kEndpoint);
  ASSERT_EQ(backend_->Starts().size(), 1u);
  const modernhotspot::StartRequest start = backend_->Starts()[0];
  EXPECT_EQ(start.tun_adapter_guid, kTunGuidText);
  EXPECT_EQ(start.tun_interface_index, kTunIndex);
  EXPECT_EQ(start.tun_interface_luid, 0u) << "a replaced lookup proves no identity";
  EXPECT_EQ(start.wifi_adapter_guid, "");
  EXPECT_EQ(start.ssid, "quest");
  EXPECT_EQ(start.passphrase, DefaultPassphrase());

  log_->Clear();
  ASSERT_FALSE(c->Down());
  // The order matters: tethering stops while the engine and its TUN are still there, the pins are
  // released only after the engine is down, and the journal is checked last.
  EXPECT_THAT(Calls(), ElementsAre("Session.StopTethering", "Engine.Down", "Session.Release",
                                   "Backend.Recover"));
  EXPECT_EQ(c->Status().state, "off");
  EXPECT_FALSE(c->Status().hotspot_on);
  EXPECT_FALSE(c->Status().ics_bound);

  // Torn down once, a teardown has nothing left to do.
  log_->Clear();
  const ModernTeardownOutcome again = ControllerTestPeer::TeardownModernAttempt(*c, "user_down");
  EXPECT_FALSE(again.error);
  // This tells whether the call itself stopped a hotspot, so it is false here although the hotspot
  // is off.
  EXPECT_FALSE(again.hotspot_stopped);
  EXPECT_TRUE(Calls().empty());
}

// A failure at each step, and what the teardown after it undoes: only
// what the attempt had set up, in the teardown's order.
TEST_F(ModernAttemptTest, AFailureAtEachStepIsTornDownAsFarAsTheAttemptCame) {
  // The calls shared by every case that gets past the route snapshot; a new call early in the
  // attempt has to be added here and in the shorter lists below.
  const std::vector<std::string> before_pins = {"Backend.Recover", "Engine.Prepare", "ForeignTun",
                                                "Routes"};
  // Takes the list by value, so extending it for one case leaves the shared prefix as it was.
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> b) {
    a.insert(a.end(), b);
    return a;
  };
  // Covers everything up to and including the hotspot start, for the cases that fail there or
  // later.
  const std::vector<std::string> started =
      with(before_pins, {"Backend.Prepare", "Engine.Start", "FindTun", "Prepared.StartWithTUN"});
  const struct Case {
    const char* name;
    // Changes one script entry to make its step fail; the rest keep their defaults, so the attempt
    // reaches that step.
    std::function<void(ModernScript&, EngineScript&)> fail;
    const char* step;
    const char* message;
    std::vector<std::string> calls;
  } cases[] = {
      {"journal recovery",
       [](ModernScript& m, EngineScript&) {
         // Fails however often it is called, yet only one call is expected, so the teardown does
         // not try the recovery a second time.
         m.recover = [](int) {
           return Op(modernhotspot::kCodeJournalFailed, modernhotspot::kPhaseRecovery);
         };
       },
       "modern_recovery",
       "现代热点 crash recovery 失败: ",
       // The teardown refuses to touch what the journal owns.
       {"Backend.Recover"}},
      {"configuration",
       [](ModernScript&, EngineScript& e) {
         // Engine.Down is expected although the preparation failed, so the teardown does not
         // depend on the engine having started. There are no pins yet, hence no abort or release.
         e.prepare = [](int) {
           return engine::MakeUpError(engine::kCodeFetchConfig, MakeError("503"));
         };
       },
       "fetch_config",
       "现代热点配置准备失败: ",
       {"Backend.Recover", "Engine.Prepare", "Engine.Down", "Backend.Recover"}},
      {"foreign VPN",
       [](ModernScript&, EngineScript& e) {
         e.foreign_tun = [](int) {
           winnet::ForeignTunReport r{.level = winnet::ForeignTunLevel::kConfirmedInterfering,
                                      .code = winnet::ForeignTunCode::kRouteTakeover};
           // The inspection returns the report beside an error built from the same report.
           return winnet::ForeignTunInspection{
               .report = r,
               .error = winnet::MakeForeignTunError(winnet::ForeignTunCode::kRouteTakeover, r)};
         };
       },
       "foreign_tun_preflight",
       "第三方 VPN/TUN 网络预检未通过，请关闭相关 VPN 后重试: ",
       {"Backend.Recover", "Engine.Prepare", "ForeignTun", "Engine.Down", "Backend.Recover"}},
      {"physical routes",
       [](ModernScript&, EngineScript& e) { e.routes = [](int) { return MakeError("no route"); }; },
       "modern_physical_routes",
       "代理 endpoint 物理出口快照失败: ", with(before_pins, {"Engine.Down", "Backend.Recover"})},
      {"route pins",
       [](ModernScript& m, EngineScript&) {
         // No prepared handle comes back from a failed prepare, so neither an abort nor a release
         // is expected.
         m.prepare = [](int) { return Op(modernhotspot::kCodePrepareFailed); };
       },
       "modern_prepare_pins", "现代热点 pre-TUN route pins 准备失败: ",
       // The backend rolled its own pins back.
       with(before_pins, {"Backend.Prepare", "Engine.Down", "Backend.Recover"})},
      {"engine start",
       [](ModernScript&, EngineScript& e) {
         // The pins exist by now but the hotspot was not tried, so they are given up with
         // Prepared.Abort, and only after the engine is down.
         e.start = [](int) { return MakeError("engine refused"); };
       },
       "dataplane", "现代热点数据面启动失败: ",
       with(before_pins, {"Backend.Prepare", "Engine.Start", "Engine.Down", "Prepared.Abort",
                          "Backend.Recover"})},
      {"TUN lookup",
       [](ModernScript&, EngineScript& e) {
         // The engine is running when the lookup fails, but the undo is the same as for a failed
         // engine start, because the hotspot was not tried here either.
         e.find_tun = [](int) { return MakeError("匹配 TUN 尚未 Up"); };
       },
       "tun_up", "未找到唯一已启动 TUN(vudud*): ",
       with(before_pins, {"Backend.Prepare", "Engine.Start", "FindTun", "Engine.Down",
                          "Prepared.Abort", "Backend.Recover"})},
      {"hotspot start with a session",
       [](ModernScript& m, EngineScript&) {
         // A start can fail and still hand over a session. The teardown then stops tethering and
         // releases the pins through that session, not through the prepared handle.
         m.start = [](int) { return Op(modernhotspot::kCodeStartFailed); };
       },
       "modern_hotspot_start", "现代 Mobile Hotspot 启动失败: ",
       with(started,
            {"Session.StopTethering", "Engine.Down", "Session.Release", "Backend.Recover"})},
      {"hotspot start without a session",
       [](ModernScript& m, EngineScript&) {
         m.start = [](int) { return Op(modernhotspot::kCodeStartTimeout); };
         // Without a session there is nothing to stop tethering with. The pins go through
         // Prepared.Release instead of Prepared.Abort, since the start had been tried.
         m.start_error_without_session = true;
       },
       "modern_hotspot_start", "现代 Mobile Hotspot 启动失败: ",
       with(started, {"Engine.Down", "Prepared.Release", "Backend.Recover"})},
      {"hotspot on without its session",
       [](ModernScript& m, EngineScript&) { m.start_without_session = true; },
       "modern_hotspot_start", "现代 Mobile Hotspot 成功但缺少 session ownership handle",
       with(started, {"Engine.Down", "Prepared.Release", "Backend.Recover"})},
      {"node readiness",
       [](ModernScript&, EngineScript& e) {
         // This is the last step, with the hotspot already on, so the teardown makes the same
         // calls as an ordinary Down.
         e.finalize = [](int) {
           return engine::MakeUpError(engine::kCodeNoUsableNode, MakeError("no node"));
         };
       },
       "node_ready", "现代热点节点 HTTP/UDP 就绪验证失败: ",
       with(started, {"Engine.Finalize", "Session.StopTethering", "Engine.Down", "Session.Release",
                      "Backend.Recover"})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    *script_ = {};
    // Both scripts go back to their defaults before each case. A recovery failure left from the
    // first case, for example, would end every later one at its first step.
    engine_ = {};
    log_->Clear();
    k.fail(*script_, engine_);
    // This mode has no legacy fallback, so the calls listed are those of the modern attempt and
    // its teardown alone.
    auto c = Make(ScriptedOptions("modern"));
    const Error err = c->Up();
    EXPECT_THAT(err.text(), StartsWith(k.message));
    const wifi::Status s = c->Status();
    EXPECT_EQ(s.step, k.step);
    EXPECT_FALSE(s.hotspot_on);
    EXPECT_THAT(Calls(), ElementsAreArray(k.calls));
  }
}

TEST_F(ModernAttemptTest, ATunAdapterLeftDownStopsTheAttemptBeforeTheConfiguration) {
  // An adapter that is down still blocks the attempt: the preflight goes by the name and does not
  // ask for the adapter to be up.
  const win::sim::AdapterIdentity tun =
      win::sim::AddAdapter(TunNamed("vudud", "Wintun Userspace Tunnel", /*up=*/false));
  Options o = ScriptedOptions("modern");
  // Without the scripted lookup the controller reads the simulated machine's adapter list, which
  // is where the leftover adapter is.
  o.seams.attempt.find_tun = nullptr;
  // The pre-connect cleanup could not remove it either.
  o.seams.steps.preheal_stale_tun = [] { return Error(); };
  auto c = Make(std::move(o));
  const Error err = c->Up();
  EXPECT_EQ(err.text(), "TUN preflight 发现残留/外部匹配网卡 vudud（ifindex=" +
                            std::to_string(tun.index) + "）");
  EXPECT_EQ(c->Status().step, "modern_tun_preflight");
  // Nothing was touched: the teardown only proves the journal.
  EXPECT_THAT(Calls(), ElementsAre("Backend.Recover", "Backend.Recover"));
  // The attempt counts as torn down although it had set nothing up, so no teardown work is left
  // over.
  EXPECT_TRUE(ControllerTestPeer::Torn(*c));
}

TEST_F(ModernAttemptTest, TwoUpTunAdaptersAfterTheEngineStartFailTheTunStepWithTheirCount) {
  Options o = ScriptedOptions("modern");
  o.seams.attempt.find_tun = nullptr;
  o.seams.steps.preheal_stale_tun = [] { return Error(); };
  // Two adapters that are both up will not become one by waiting, so the lookup is given almost no
  // time.
  o.seams.limits.find_tun_wait = std::chrono::milliseconds(1);
  // The adapters appear only when the engine starts. Had they been there earlier, the TUN
  // preflight would have ended the attempt before this step.
  o.seams.attempt.start_engine = [](const Context&, const ModernEnginePreparation&) {
    win::sim::AddAdapter(TunNamed("vudud", "Wintun Userspace Tunnel"));
    win::sim::AddAdapter(TunNamed("vudud1", "Wintun Userspace Tunnel"));
    return Error();
  };
  auto c = Make(std::move(o));
  const Error err = c->Up();
  EXPECT_THAT(err.text(), StartsWith("未找到唯一已启动 TUN(vudud*): 存在多个 Up 的 TUN 匹配（2）"));
  EXPECT_EQ(c->Status().step, "tun_up");
  // The hotspot is not started on a guess between the two adapters.
  EXPECT_EQ(backend_->Starts().size(), 0u);
}

TEST_F(ModernAttemptTest, APinFailureSendsItsFieldsWithTheRouteSnapshot) {
  // The inner text names the failing system call and an IPv4 address; the pin fields checked below
  // describe that failure in separate parts.
  script_->prepare = [](int) {
    return modernhotspot::MakeOpError(
        modernhotspot::ErrorCode(modernhotspot::kCodePrepareFailed), modernhotspot::kPhasePrepare,
        MakeError("CreateIpForwardEntry2(203.0.113.10): access denied"));
  };
  auto c = Make(ScriptedOptions("modern"));
  ASSERT_TRUE(c->Up());
  // Snapshots reach the reporter some time after Up returns, so the test polls for this one before
  // it checks the fields.
  ASSERT_TRUE(telemetry::Eventually([&] {
    for (const telemetry::Event& e : EventsOf(*c, "route_snapshot")) {
      if (e.error_code == "modern_prepare_pins") return true;
    }
    return false;
  }));
  for (const telemetry::Event& e : EventsOf(*c, "route_snapshot")) {
    // Other phases of the same attempt may send snapshots too, and those carry other error codes.
    if (e.error_code != "modern_prepare_pins") continue;
    EXPECT_EQ(e.extra["capture_phase"], "pre_start");
    EXPECT_EQ(e.extra["pin_error_code"], "route_create_failed");
    EXPECT_EQ(e.extra["pin_phase"], "create");
    EXPECT_EQ(e.extra["journal_status"], "rolled_back");
    EXPECT_EQ(e.extra["address_family"], "ipv4");
    EXPECT_EQ(e.extra["interface_kind"], "wifi");
    EXPECT_THAT(e.extra["pin_error"].get<std::string>(), HasSubstr("CreateIpForwardEntry2"));
  }
}

}  // namespace
}  // namespace vx::wifi::testing
