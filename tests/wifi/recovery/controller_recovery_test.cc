// The controller's offline recovery: its events at construction, the
// escalation before connects (two counted retries, one automatic reset,
// then refusal), the user's reset with its events and its refusal while a
// connection cannot be taken down, and the pre-connect stale-TUN cleanup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/data_folder.h"
#include "wifi/support/controller_fixture.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vx::testing::DataFolderNames;
using vx::testing::ReadFileIfAny;
using vx::testing::WriteRaw;

// The tests damage this journal or block its deletion; a torn one fails the "gateway_router" step.
inline constexpr const char* kGatewayRouterPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\gateway-router-state.json";
// A torn journal here fails the later "platform_owned_runtime" step instead, once the gateway
// steps have passed.
inline constexpr const char* kBypassPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\bypass-router-state.json";

// "<step_name> <result>[ <error code>]" of each event named `event`.
std::vector<std::string> StepRows(const std::vector<telemetry::Event>& events) {
  std::vector<std::string> out;
  for (const telemetry::Event& e : events) {
    // A failed router step, for example, becomes "gateway_router fail gateway_router". An event
    // without a step name gives a row that starts with a space.
    std::string row = e.extra.value("step_name", "") + " " + e.result;
    if (!e.error_code.empty()) row += " " + e.error_code;
    out.push_back(std::move(row));
  }
  return out;
}

class ControllerRecoveryTest : public ControllerTest {
 protected:
  // The machine has to exist before a test makes its controller, because construction already runs
  // a recovery on it.
  void SetUp() override { win::sim::MakeLaptop(); }

  // Options whose connect, once it reaches the bring-up, fails there with
  // a marker.
  Options MarkedOptions() {
    Options o = TestOptions();
    // The marker text tells the two ways a connect can fail apart: seeing it means the connect got
    // past the recovery and reached the bring-up.
    o.seams.steps.bring_up = [](const Context&) {
      return MakeError("hotspot_unavailable", "热点启动不可用");
    };
    return o;
  }

  // A controller whose recovery fails `failing` times and whose reset
  // runner fails `reset_failing` times, each passing after that.
  std::unique_ptr<Controller> MakeScripted(int failing, int reset_failing = 1) {
    // Construction runs the first recovery, so `recoveries_` is already 1 when this returns. The
    // steps capture the fixture, which outlives the controllers of its tests.
    Options o = MarkedOptions();
    o.seams.recover_offline_detailed = [this, failing](const RecoveryStepObserver& observe) {
      ++recoveries_;
      // The count goes up first, so `failing` = 2 fails runs 1 and 2 and passes from run 3 on.
      Error err = recoveries_ <= failing ? MakeError("journal stuck") : Error();
      observe("modern_journal", err);
      return err;
    };
    o.seams.reset_offline_detailed = [this, reset_failing](const RecoveryStepObserver& observe) {
      ++resets_;
      // Counted in the same way: with the default of 1, the first reset fails and the second
      // passes.
      Error err =
          resets_ <= reset_failing ? MakeError("gateway-router-state.json: denied") : Error();
      observe("gateway-router-state.json", err);
      return err;
    };
    return Make(std::move(o));
  }

  int recoveries_ = 0;
  int resets_ = 0;
};

TEST_F(ControllerRecoveryTest, ConstructionReportsEveryStepAndOverall) {
  auto c = Make(MarkedOptions());
  // Six steps in their fixed order, then an "overall" row that closes the run.
  EXPECT_THAT(StepRows(EventsOf(*c, "offline_recovery")),
              ElementsAre("modern_journal ok", "gateway_router ok", "gateway_pins ok",
                          "platform_owned_runtime ok", "platform_stale_tun ok",
                          "platform_dhcp_authority ok", "overall ok"));
  EXPECT_EQ(c->Status().state, "off");
  EXPECT_FALSE(ControllerTestPeer::OfflineRecoveryErr(*c));
}

TEST_F(ControllerRecoveryTest, AFailedRouterStepEndsTheRecoveryAndIsPending) {
  // Planted before Make, so the recovery of the construction itself meets the damage.
  WriteRaw(kGatewayRouterPath, "{ torn");
  auto c = Make(MarkedOptions());
  const std::vector<telemetry::Event> events = EventsOf(*c, "offline_recovery");
  // The four steps after the router do not run, but the "overall" row is still sent.
  EXPECT_THAT(StepRows(events),
              ElementsAre("modern_journal ok", "gateway_router fail gateway_router",
                          "overall fail overall"));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].extra.value("error", ""), events[1].error_msg);
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "offline_recovery");
  // Two prefixes are stacked: the controller's own message outside, the failed step's message
  // inside it.
  EXPECT_THAT(s.error, StartsWith("恢复上次网络状态失败: 恢复非热点转发状态失败: "));
}

TEST_F(ControllerRecoveryTest, FailingRecoveriesEscalateToOneAutomaticResetThenRefuse) {
  // Far more failures than the test has recoveries, so no recovery in it ever passes.
  auto c = MakeScripted(/*failing=*/100);
  ASSERT_EQ(recoveries_, 1);
  // The first two connects each retry the recovery once, which brings the count to 2 and then 3,
  // and leave the reset alone.
  for (int connect = 1; connect <= 2; ++connect) {
    SCOPED_TRACE(connect);
    EXPECT_EQ(c->Up().text(), "恢复上次网络状态失败: journal stuck");
    EXPECT_EQ(recoveries_, 1 + connect);
    EXPECT_EQ(resets_, 0);
    EXPECT_EQ(c->Status().step, "offline_recovery");
  }
  // The third: the reset's own recovery, then its runner.
  EXPECT_EQ(c->Up().text(), "重置上次网络状态失败: gateway-router-state.json: denied");
  // Three runs so far, plus the one that the reset makes before its runner.
  EXPECT_EQ(recoveries_, 4);
  EXPECT_EQ(resets_, 1);
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "offline_recovery_reset");
  EXPECT_EQ(s.error, "重置上次网络状态失败: gateway-router-state.json: denied");
  // The automatic reset adds a row of its own, "auto_escalate", after the runner's step and the
  // overall result; the user's reset below sends no such row.
  EXPECT_THAT(StepRows(EventsOf(*c, "offline_recovery_reset")),
              ElementsAre("gateway-router-state.json fail offline_recovery_reset_failed",
                          "overall fail offline_recovery_reset_failed",
                          "auto_escalate fail offline_recovery_reset_failed"));
  // The fourth runs nothing and leaves the record.
  EXPECT_EQ(c->Up().text(),
            "自动恢复上次网络状态仍失败，请联系支持: gateway-router-state.json: denied");
  EXPECT_EQ(recoveries_, 4);
  EXPECT_EQ(resets_, 1);
  // The whole status is compared, so the refusal may not change the step or the error text,
  // although Up() itself returns a different message.
  EXPECT_EQ(c->Status(), s);
  // A user's reset that passes ends the refusal, though its own recovery
  // still fails.
  EXPECT_FALSE(c->ResetOfflineRecovery());
  // Recovery 5 still fails, but this is reset 2 and the runner fails only once. The runner's
  // result decides, not the recovery's.
  EXPECT_EQ(recoveries_, 5);
  EXPECT_EQ(c->Status().step, "off");
  EXPECT_FALSE(ControllerTestPeer::OfflineRecoveryErr(*c));
  // The bring-up marker shows that the connect is no longer refused.
  EXPECT_EQ(c->Up().text(), "热点启动不可用");
}

// The same ladder on the machine itself: a damaged router journal fails
// every recovery, and the reset cannot delete it.
TEST_F(ControllerRecoveryTest, APlantedJournalThatStaysEscalatesAcrossFourConnects) {
  WriteRaw(kGatewayRouterPath, "{ torn");
  // A count of -1 keeps the fault in force until ClearFaults(). It has to last through the
  // automatic reset and everything up to the user's reset.
  win::sim::InjectFault({.function = "DeleteFileW",
                         .argument = kGatewayRouterPath,
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  auto c = Make(MarkedOptions());
  ASSERT_EQ(c->Status().step, "offline_recovery");
  // Counts events, not runs. One run sends several, so only an unchanged number shows that no
  // recovery ran.
  const auto recoveries = [&] { return EventsOf(*c, "offline_recovery").size(); };
  for (int connect = 1; connect <= 2; ++connect) {
    SCOPED_TRACE(connect);
    EXPECT_THAT(c->Up().text(), StartsWith("恢复上次网络状态失败: 恢复非热点转发状态失败: "));
  }
  EXPECT_THAT(c->Up().text(), StartsWith("重置上次网络状态失败: gateway-router-state.json: "));
  EXPECT_EQ(StepRows(EventsOf(*c, "offline_recovery_reset")).back(),
            "auto_escalate fail offline_recovery_reset_failed");
  const std::size_t before = recoveries();
  EXPECT_THAT(c->Up().text(),
              StartsWith("自动恢复上次网络状态仍失败，请联系支持: gateway-router-state.json: "));
  EXPECT_EQ(recoveries(), before) << "the fourth connect runs no recovery";
  // Neither the failed recoveries nor the failed reset altered the damaged file.
  EXPECT_EQ(ReadFileIfAny(kGatewayRouterPath), "{ torn");

  // With deletion possible again, the same user's reset removes the journal and the connect is
  // free to go on.
  win::sim::ClearFaults();
  EXPECT_FALSE(c->ResetOfflineRecovery());
  EXPECT_THAT(DataFolderNames(), IsEmpty());
  EXPECT_EQ(c->Up().text(), "热点启动不可用") << "the connect goes on to the bring-up";
}

TEST_F(ControllerRecoveryTest, AnAdapterOfUnprovableOwnerIsAFailedStepOfAPassingRecovery) {
  // Only the adapter is planted, with no journal that could say who made it.
  winnet::testing::AddWintunAdapter("vudud", winnet::testing::kTunGuid);
  auto c = Make(MarkedOptions());
  // One step reports a failure while "overall" stays ok, so the controller starts "off" with
  // nothing pending.
  EXPECT_THAT(StepRows(EventsOf(*c, "offline_recovery")),
              ElementsAre("modern_journal ok", "gateway_router ok", "gateway_pins ok",
                          "platform_owned_runtime ok", "platform_stale_tun fail platform_stale_tun",
                          "platform_dhcp_authority ok", "overall ok"));
  EXPECT_EQ(c->Status().state, "off");
  EXPECT_FALSE(ControllerTestPeer::OfflineRecoveryErr(*c));
}

TEST_F(ControllerRecoveryTest, APassingRetryClearsEverythingAndTheConnectGoesOn) {
  // Construction uses the first failure and the first connect the second, so the retry of the
  // second connect is run 3 and passes.
  auto c = MakeScripted(/*failing=*/2);
  EXPECT_EQ(c->Up().text(), "恢复上次网络状态失败: journal stuck");
  EXPECT_EQ(c->Up().text(), "热点启动不可用") << "the connect went on to the bring-up";
  EXPECT_EQ(recoveries_, 3);
  EXPECT_FALSE(ControllerTestPeer::OfflineRecoveryErr(*c));
  // Nothing pending: no more recoveries before connects.
  (void)c->Up();
  EXPECT_EQ(recoveries_, 3);
}

TEST_F(ControllerRecoveryTest, AUserResetRunsTheRecoveryAndEveryStepAndLeavesOff) {
  auto c = Make(MarkedOptions());
  // Planted after Make, so the construction's recovery is clean and only the reset meets the
  // damage.
  WriteRaw(kBypassPath, "{ torn");
  EXPECT_FALSE(c->ResetOfflineRecovery());
  // The reset's own recovery stops at the damaged journal; the reset goes
  // on all the same.
  const std::vector<std::string> rows = StepRows(EventsOf(*c, "offline_recovery"));
  // Seven rows from the construction (six steps and overall) and five from the reset's recovery,
  // which ends at its fourth step.
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_THAT(
      std::vector(rows.begin() + 7, rows.end()),
      ElementsAre("modern_journal ok", "gateway_router ok", "gateway_pins ok",
                  "platform_owned_runtime fail platform_owned_runtime", "overall fail overall"));
  EXPECT_THAT(StepRows(EventsOf(*c, "offline_recovery_reset")),
              ElementsAre("vudud_stale_tun ok", "modern-hotspot-v2.json ok",
                          "gateway-route-pins-v1.json ok", "gateway-router-state.json ok",
                          "runtime-ownership.json ok", "bypass-router-state.json ok",
                          "sharedaccess-dhcp-authority.json ok", "tun-adapter-state.json ok",
                          "overall ok"));
  // The torn journal is gone too: the reset deletes what the recovery could not read.
  EXPECT_THAT(DataFolderNames(), IsEmpty());
  const Status s = c->Status();
  EXPECT_EQ(s.state, "off");
  EXPECT_EQ(s.step, "off");
}

TEST_F(ControllerRecoveryTest, AnUndeletableJournalFailsTheResetByName) {
  auto c = Make(MarkedOptions());
  // Both files are planted after construction, so that its recovery has no chance to deal with
  // them first.
  WriteRaw(kGatewayRouterPath, "{}");
  WriteRaw(kBypassPath, "{}");
  win::sim::InjectFault({.function = "DeleteFileW",
                         .argument = kGatewayRouterPath,
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  Error err = c->ResetOfflineRecovery();
  win::sim::ClearFaults();
  EXPECT_THAT(err.text(), StartsWith("重置上次网络状态失败: gateway-router-state.json: "));
  // Only the blocked file is left. The bypass journal comes later in the reset's order and is
  // still deleted, so one failure does not end the reset.
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"gateway-router-state.json"});
  const std::vector<telemetry::Event> events = EventsOf(*c, "offline_recovery_reset");
  // Eight steps and the overall row: index 3 is the router journal, index 8 the overall result.
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[3].result, "fail");
  EXPECT_EQ(events[3].extra.value("step_name", ""), "gateway-router-state.json");
  EXPECT_EQ(events[8].result, "fail");
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "offline_recovery_reset");
  // The status names the failure by step and text alone and leaves its code empty.
  EXPECT_EQ(s.error_code, "");
}

}  // namespace
}  // namespace vx::wifi::testing
