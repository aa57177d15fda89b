// Building the controller: its first record, the backends it builds or
// records as failed, the offline recovery it runs, and the quota watch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devservice/service.h"
#include "wifi/modern/production_backend.h"
#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

// Builds controllers from different options, environment values and seams, and checks what
// construction alone leaves, without connecting. Backends, offline recovery and quota watch are
// all set up while the controller is built, so everything they depend on is prepared before Make.
// The result is read from the status and, for what the status does not show, through the test
// peer. When more than one step fails, the record shows the last one to write, while the stored
// errors can still be read separately.
class ConstructionTest : public ControllerTest {};

TEST_F(ConstructionTest, AFreshControllerIsOffWithTheOptionsRecord) {
  Options o = TestOptions();
  o.ssid = "my-net";
  o.pass = "pass-1234";
  auto c = Make(std::move(o));
  const Status s = c->Status();
  // Comparing the dumped text also fixes the order of the keys and shows what is left out: no
  // error or error_code appears, and unknown quota figures are null.
  EXPECT_EQ(StatusJson(s).dump(),
            R"({"version":"1.9.12","machine_id":"m-0001","state":"off","ssid":"my-net",)"
            R"("pass":"pass-1234","gateway":"192.168.137.1","hotspot_on":false,)"
            R"("ics_bound":false,"step":"","clients":0,"engine":{"state":"disconnected",)"
            R"("node":"","up":0,"down":0,"left_mb":null,"used_mb":null,"schema_version":0},)"
            R"("configured_mode":"auto","fallback":{"offered":false},"gateway_setup":{)"
            R"("setup_ready":false,"device_count":0,"l2_observed":false,"l3_verified":false}})");
  EXPECT_TRUE(ControllerTestPeer::HasModern(*c));
  EXPECT_TRUE(ControllerTestPeer::HasGatewayPins(*c));
  EXPECT_FALSE(ControllerTestPeer::BackendConfigErr(*c));
  EXPECT_FALSE(ControllerTestPeer::GatewayConfigErr(*c));
}

TEST_F(ConstructionTest, TheEngineWorksOnTheControllersManager) {
  Options o = TestOptions();
  o.modern_telemetry_v2 = true;
  auto c = Make(std::move(o));
  const engine::Options& e = ControllerTestPeer::Opts(*c).engine;
  EXPECT_EQ(e.mode, "wifi");
  EXPECT_TRUE(e.defer_ready_gate);
  EXPECT_TRUE(e.config_telemetry_v2);
  // Compares pointers, so an engine with a manager of its own would fail even if both behaved
  // alike.
  EXPECT_EQ(e.network, ControllerTestPeer::Manager(*c));
}

TEST_F(ConstructionTest, ALegacyBackendModeBuildsNoModernBackend) {
  // Set before the options and the controller are made, so that the switch is already on when
  // UseICS is decided.
  vx::testing::SetEnvironment("VX_USE_ICS", "1");
  Options o = TestOptions();
  o.backend_mode = " Legacy ";
  auto c = Make(std::move(o));
  EXPECT_EQ(modern_builds_, 0);
  EXPECT_FALSE(ControllerTestPeer::HasModern(*c));
  EXPECT_TRUE(ControllerTestPeer::UseICS(*c));
  EXPECT_EQ(c->Status().state, "off");
}

// Construction does not fail on a bad value. The error is kept beside the record, and a later
// connect returns it behind a prefix, as the L8 exit shows.
TEST_F(ConstructionTest, AnInvalidBackendModeIsRecordedAndBuildsNoModernBackend) {
  Options o = TestOptions();
  o.backend_mode = "wifi";
  auto c = Make(std::move(o));
  EXPECT_EQ(modern_builds_, 0);
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "backend_config");
  EXPECT_EQ(s.error, "无效 VX_WIFI_BACKEND=\"wifi\"（仅支持 auto/modern/legacy）");
  EXPECT_EQ(ControllerTestPeer::BackendConfigErr(*c).text(), s.error);
}

TEST_F(ConstructionTest, WithoutProgramDataBothBackendsFailAndTheRecoveryFailureWins) {
  // Blanks alone count as not set.
  vx::testing::SetEnvironment("ProgramData", "  ");
  Options o = TestOptions();
  // With these two seams empty the controller builds its production backends, which need
  // ProgramData.
  o.seams.modern_backend = nullptr;
  o.seams.gateway_pins_backend = nullptr;
  {
    // Passed without std::move, because the same options build the second controller below.
    auto c = Make(o);
    EXPECT_EQ(ControllerTestPeer::GatewayConfigErr(*c).text(), "ProgramData 未设置");
    EXPECT_FALSE(ControllerTestPeer::HasModern(*c));
    EXPECT_FALSE(ControllerTestPeer::HasGatewayPins(*c));
    // The production recovery fails at its first step and writes last.
    const Status s = c->Status();
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.step, "offline_recovery");
    EXPECT_EQ(s.error, "恢复上次网络状态失败: 恢复现代热点状态失败: ProgramData 未设置");
  }
  // Worded differently from the backends' own error, so the checks can tell which failure reached
  // the record.
  o.seams.recover_offline = [] { return MakeError("ProgramData is not set"); };
  auto c = Make(o);
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "offline_recovery");
  EXPECT_EQ(s.error, "恢复上次网络状态失败: ProgramData is not set");
  EXPECT_EQ(ControllerTestPeer::OfflineRecoveryErr(*c).text(), "ProgramData is not set");
  // The backend's error is still stored although the recovery's failure has replaced it in the
  // record.
  EXPECT_EQ(ControllerTestPeer::BackendConfigErr(*c).text(), "ProgramData 未设置");
}

TEST_F(ConstructionTest, TheProductionBackendsKeepTheirJournalsInTheDataFolder) {
  Options o = TestOptions();
  o.seams.modern_backend = nullptr;
  o.seams.gateway_pins_backend = nullptr;
  auto c = Make(std::move(o));
  EXPECT_TRUE(ControllerTestPeer::HasModern(*c));
  EXPECT_TRUE(ControllerTestPeer::HasGatewayPins(*c));
  EXPECT_EQ(c->Status().state, "off");
  auto path = ModernJournalPath("modern-hotspot-v2.json");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "C:\\ProgramData\\VivuZaruvuVeDa\\modern-hotspot-v2.json");
}

TEST_F(ConstructionTest, TheOfflineRecoveryRunsUnderTheOperationLock) {
  Options o = TestOptions();
  // Taken out before the options are moved away, since the recovery step calls the manager while
  // Make is still running.
  std::shared_ptr<winnet::Manager> network = o.seams.network;
  int runs = 0;
  o.seams.recover_offline_detailed = [&](const RecoveryStepObserver&) {
    ++runs;
    // A change of the machine: the decorator would flag it outside op_mu.
    return network->ClearRuntimeOwnership();
  };
  auto c = Make(std::move(o));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(c->Status().state, "off");
}

class QuotaWatchTest : public ControllerTest {
 protected:
  void SetUp() override {
    auto started = devservice::Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
  }
  // A fixture member outlives the controllers local to a test body, so the watch has a service to
  // talk to until its controller is gone.
  std::unique_ptr<devservice::Service> service_;
};

TEST_F(QuotaWatchTest, SyncsAtOnceAndAgainEachPeriodWhileDisconnected) {
  Options o = TestOptions(service_->base_url());
  o.seams.quota_watch_every = 50ms;
  auto c = Make(std::move(o));
  // At one sync every 50 ms, three requests take about 100 ms and cover both the first sync and
  // the repeats; 30 s is only the limit for a slow machine.
  ASSERT_TRUE(service_->WaitForRequests(3, 30s));
  EXPECT_GE(service_->RequestsTo("/traffic/sync").size(), 3u);
  // A request seen by the service does not mean its answer is in the record yet, so this is
  // polled.
  EXPECT_TRUE(telemetry::Eventually([&] { return c->Status().engine.left_mb.has_value(); }));
}

TEST_F(QuotaWatchTest, SkipsItsSyncsWhileAnOfflineRecoveryFailureIsPending) {
  Options o = TestOptions(service_->base_url());
  o.seams.quota_watch_every = 10ms;
  o.seams.recover_offline = [] { return MakeError("stuck"); };
  auto c = Make(std::move(o));
  // Waits about ten periods of 10 ms, enough for a watch that ignored the failure to have sent
  // something.
  std::this_thread::sleep_for(100ms);
  // Destroyed before the check, so that the request list covers the controller's whole life.
  c.reset();
  EXPECT_TRUE(service_->RequestsTo("/traffic/sync").empty());
}

}  // namespace
}  // namespace vx::wifi::testing
