// The offline recovery on a simulated PC with journals planted as a dead
// run leaves them: the steps in order, where a failure ends it, and the
// two last steps that always run and report together.
#include "wifi/recovery/offline_recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wifi/support/manager_without_gateway.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/stale_tun_fixture.h"

namespace vx::wifi {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;
using vx::testing::WriteRaw;
using winnet::testing::kGatewayPath;
using winnet::testing::kTunGuid;

// The journal behind the last step, "platform_dhcp_authority"; a damaged one makes that step fail.
inline constexpr const char* kDhcpJournalPath =
    "C:\\ProgramData\\VivuZaruvuVeDa\\sharedaccess-dhcp-authority.json";

// What the observer saw: each step with its error text ("" for success).
class StepLog {
 public:
  // The observer points back to this log, so the log must outlive every use of it.
  RecoveryStepObserver Observer() {
    return [this](std::string_view step, const Error& err) {
      steps_.emplace_back(std::string(step), err ? err.text() : std::string());
      // The Error itself is kept beside its text, at the same index, so tests can check its
      // identity and code, which the text does not carry.
      errors_.push_back(err);
    };
  }
  const std::vector<std::pair<std::string, std::string>>& steps() const { return steps_; }
  const std::vector<Error>& errors() const { return errors_; }

 private:
  std::vector<std::pair<std::string, std::string>> steps_;
  std::vector<Error> errors_;
};

class OfflineRecoveryTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
  StepLog log_;
};

TEST_F(OfflineRecoveryTest, ACleanMachinePassesEverySixSteps) {
  EXPECT_FALSE(RecoverOfflineWithObserver(log_.Observer()));
  EXPECT_THAT(log_.steps(),
              ElementsAre(Pair("modern_journal", ""), Pair("gateway_router", ""),
                          Pair("gateway_pins", ""), Pair("platform_owned_runtime", ""),
                          Pair("platform_stale_tun", ""), Pair("platform_dhcp_authority", "")));
  // The form without an observer, run on the same machine after the first recovery, passes as
  // well.
  EXPECT_FALSE(RecoverOffline());
}

TEST_F(OfflineRecoveryTest, AnEarlyFailureEndsTheRecoveryWithItsStepsMessage) {
  WriteRaw(kGatewayPath, "{ torn");
  Error err = RecoverOfflineWithObserver(log_.Observer());
  EXPECT_THAT(err.text(), StartsWith("恢复非热点转发状态失败: "));
  ASSERT_EQ(log_.steps().size(), 2u) << "the later four steps do not run";
  EXPECT_THAT(log_.steps()[0], Pair("modern_journal", ""));
  EXPECT_EQ(log_.steps()[1].first, "gateway_router");
  // The observer gets the step's bare error. The caller gets that same error wrapped in the step's
  // message, which is why the text above starts with the prefix.
  EXPECT_TRUE(log_.errors()[1].SameAs(err.cause()));
  EXPECT_EQ(vx::testing::ReadFileIfAny(kGatewayPath), "{ torn") << "a damaged journal stays";
}

TEST_F(OfflineRecoveryTest, AManagerWithoutGatewaySideStopsAtTheRouterStep) {
  // The real manager is wrapped in one without a gateway side, so the first step still works and
  // the second finds nothing to call.
  OfflineRecoveryEnv env{.new_manager = [] {
    return std::shared_ptr<winnet::Manager>(
        std::make_shared<testing::ManagerWithoutGateway>(winnet::New()));
  }};
  Error err = RecoverOfflineWithObserver(log_.Observer(), env);
  // This prefix differs from that of a damaged router journal, so the two failures of the router
  // step can be told apart by their text.
  EXPECT_EQ(err.text(), "恢复非热点模式失败: Windows gateway manager 不可用");
  EXPECT_THAT(log_.steps(), ElementsAre(Pair("modern_journal", ""),
                                        Pair("gateway_router", "Windows gateway manager 不可用")));
}

TEST_F(OfflineRecoveryTest, WithoutProgramDataTheFirstStepFails) {
  // A null value removes the variable, so the very first step cannot find its folder and the other
  // five do not run.
  vx::testing::SetEnvironment("ProgramData", nullptr);
  Error err = RecoverOfflineWithObserver(log_.Observer());
  EXPECT_EQ(err.text(), "恢复现代热点状态失败: ProgramData 未设置");
  EXPECT_THAT(log_.steps(), ElementsAre(Pair("modern_journal", "ProgramData 未设置")));
}

TEST_F(OfflineRecoveryTest, AnAdapterOfUnprovableOwnerIsReportedButNoFailure) {
  winnet::testing::AddWintunAdapter("vudud", kTunGuid);
  // The result is success although step five hands the observer an error: an adapter whose owner
  // cannot be proved is only reported.
  EXPECT_FALSE(RecoverOfflineWithObserver(log_.Observer()));
  ASSERT_EQ(log_.steps().size(), 6u);
  EXPECT_EQ(log_.steps()[4].first, "platform_stale_tun");
  // Index 4 in errors() belongs to index 4 in steps(), the stale-TUN step; the code survives on
  // the kept Error.
  EXPECT_EQ(winnet::ForeignTunCodeOf(log_.errors()[4]), winnet::ForeignTunCode::kOwnerUnknown);
  EXPECT_THAT(log_.steps()[5], Pair("platform_dhcp_authority", ""));
}

TEST_F(OfflineRecoveryTest, BothLastStepsRunAndTheirFailuresJoinInOrder) {
  // Without the adapter list the TUN cleanup fails outright, unlike an adapter of unknown owner,
  // and this time the failure counts.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY, .count = -1});
  // JSON cut off in the middle of the object, so the last step fails on its own account.
  WriteRaw(kDhcpJournalPath, "{\"version\":1,");
  Error err = RecoverOfflineWithObserver(log_.Observer());
  win::sim::ClearFaults();
  // Two parts show that the failed cleanup did not keep the DHCP step from running; they are
  // joined in the order of the steps.
  ASSERT_EQ(err.parts().size(), 2u) << err.text();
  EXPECT_THAT(err.parts()[0].text(), StartsWith("清理残留 tun: "));
  EXPECT_THAT(err.parts()[1].text(), StartsWith("恢复 SharedAccess/DHCP: "));
  // The Win32 code can still be found beneath the prefix that the step adds.
  EXPECT_TRUE(IsWin32(err.parts()[0], win::ERROR_NOT_ENOUGH_MEMORY));
  ASSERT_EQ(log_.steps().size(), 6u);
  // The fourth step passes despite the adapter fault; had it failed, the recovery would have ended
  // before the last two steps.
  EXPECT_THAT(log_.steps()[3], Pair("platform_owned_runtime", ""));
  EXPECT_EQ(vx::testing::ReadFileIfAny(kDhcpJournalPath), "{\"version\":1,");
}

}  // namespace
}  // namespace vx::wifi
