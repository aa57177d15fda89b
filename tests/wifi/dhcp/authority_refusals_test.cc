// Acquisitions that must not go ahead, and what each leaves behind: a
// foreign DHCP listener, a SharedAccess in a state nobody can safely
// change, active sharing, an inspection that cannot tell, an unprotectable
// data folder, a stop that fails, and a hold this process already has.
#include <gtest/gtest.h>

#include "authority_fixture.h"
#include "base/wait_errors.h"
#include "win/sim/files/files_testing.h"

namespace vx::wifi::testing {
namespace {

using win::SERVICE_PAUSED;
using win::SERVICE_RUNNING;
using win::SERVICE_START_PENDING;
using win::SERVICE_STOP_PENDING;
using win::SERVICE_STOPPED;

// Acquires the DHCP authority on a simulated machine where one obstacle stands in the way, then
// checks the refusal's text and what it left behind. A test declares SharedAccess in some state,
// sets up the obstacle and acquires, then reads the service state, the stop and start counts and
// the journal through the fixture. A refusal is to leave SharedAccess as found and no journal. A
// failed stop is the exception: its journal stays, and the next acquisition restores from it. An
// authority that was granted must be closed before this process can acquire again.
class AuthorityRefusalsTest : public AuthorityTest {};

TEST_F(AuthorityRefusalsTest, AForeignListenerOnThePortFailsAfterTheOwnerLimit) {
  for (win::DWORD found : {SERVICE_RUNNING, SERVICE_STOPPED}) {
    SCOPED_TRACE(found);
    // The machine lives for one pass, so the service and listener declared for one state do not
    // reach the next.
    vx::testing::ScopedSimMachine machine;
    DeclareSharedAccess(found);
    // The listener sits on one address that is not the hotspot's, and still counts as an owner of
    // the port.
    ASSERT_TRUE(win::sim::AddUdpListener("10.0.0.5", 67, 4'200'777));
    auto authority = Acquire(kShortOwnerWait);
    ASSERT_FALSE(authority.ok());
    // Only the front of the text is compared, because the wrapped cause follows it; that cause is
    // checked by identity below.
    EXPECT_TRUE(authority.error().text().starts_with(StrCat(
        "UDP/67 已被其他 DHCP 服务占用: UDP/67 owner 校验超时（owners=[4200777], self=", SelfPid(),
        "）: ")))
        << authority.error().text();
    EXPECT_TRUE(Is(authority.error(), DeadlineExceeded()));
    EXPECT_EQ(SharedAccessState(), found) << "restored as found";
    EXPECT_FALSE(Journal().has_value());
    // The hold went with the failure.
    ASSERT_TRUE(win::sim::SetService(SharedAccessSpec(found)));
    // The listener is still there, so this attempt fails too. What matters is the reason: a leaked
    // hold would be reported as dhcp_authority_held before the port was looked at.
    auto again = Acquire(kShortOwnerWait);
    EXPECT_FALSE(HasCode(again.error(), "dhcp_authority_held")) << again.error().text();
  }
}

TEST_F(AuthorityRefusalsTest, AStateNobodyCanSafelyChangeRefusesWithNothingChanged) {
  struct Case {
    win::sim::ServiceSpec spec;
    const char* want;
  };
  // Paused is a settled state and is refused by its number. The two pending states are waited on
  // first, and a query count of -1 keeps them pending past the limit, so their text is that of a
  // timeout.
  for (const Case& c : {
           Case{{.name = "SharedAccess", .state = SERVICE_PAUSED},
                "SharedAccess 处于不支持的状态 7（不会执行 COM 检查或修改）"},
           Case{{.name = "SharedAccess", .state = SERVICE_START_PENDING, .pending_queries = -1},
                "等待 SharedAccess 稳定超时（当前状态=2）: context deadline exceeded"},
           Case{{.name = "SharedAccess", .state = SERVICE_STOP_PENDING, .stop_pending_queries = -1},
                "等待 SharedAccess 稳定超时（当前状态=3）: context deadline exceeded"},
       }) {
    SCOPED_TRACE(c.want);
    vx::testing::ScopedSimMachine machine;
    DeclareSharedAccess(c.spec);
    auto authority = Acquire(kShortServiceStep);
    ASSERT_FALSE(authority.ok());
    EXPECT_EQ(authority.error().text(), c.want);
    EXPECT_EQ(SharedAccessState(), c.spec.state);
    EXPECT_EQ(Stops() + Starts(), 0);
    EXPECT_FALSE(Journal().has_value());
    // The counter belongs to the fixture and outlives the machine of one pass, so it is read and
    // reset together. Zero shows that the state is judged before sharing is inspected.
    EXPECT_EQ(sharing_checks_.exchange(0), 0);
  }
}

TEST_F(AuthorityRefusalsTest, ActiveSharingPutsSharedAccessBackAsFound) {
  DeclareSharedAccess(SERVICE_RUNNING);
  // Called directly rather than through Acquire, to pass a check that answers true for active
  // sharing.
  auto authority = AcquireDhcpAuthority(
      Context::Background(), [](const Context&) -> Result<bool> { return true; }, kPatient);
  ASSERT_FALSE(authority.ok());
  EXPECT_EQ(authority.error().text(),
            "检测到正在使用的 Windows 网络共享，为避免破坏现有共享已停止启动");
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  // No stop at all, rather than a stop and a restart: the inspection comes before the service is
  // changed.
  EXPECT_EQ(Stops(), 0);
  EXPECT_FALSE(Journal().has_value());
}

TEST_F(AuthorityRefusalsTest, AnInspectionThatCannotTellRefusesWithNothingChanged) {
  DeclareSharedAccess(SERVICE_RUNNING);
  const Error cause = MakeError("检查 ICS 活动绑定: helper timed out");
  auto authority = AcquireDhcpAuthority(
      Context::Background(), [&](const Context&) -> Result<bool> { return cause; }, kPatient);
  ASSERT_FALSE(authority.ok());
  EXPECT_EQ(authority.error().text(),
            "无法确认 Windows 网络共享状态，为避免破坏现有共享已停止启动: 检查 ICS 活动绑定: "
            "helper timed out");
  // The cause must stay in the error chain, not just have its text copied into the message.
  EXPECT_TRUE(Is(authority.error(), cause));
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_EQ(Stops(), 0);
  EXPECT_FALSE(Journal().has_value());

  // An empty check is refused with an error of its own instead of being called.
  auto missing = AcquireDhcpAuthority(Context::Background(), ActiveSharingCheck(), kPatient);
  EXPECT_EQ(missing.error().text(), "缺少 ICS 活动共享检查器");
}

TEST_F(AuthorityRefusalsTest, TheInspectionRunsUnderTheCallersContext) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto authority = AcquireDhcpAuthority(
      ctx,
      [](const Context& c) -> Result<bool> {
        if (c.Done()) return c.Err();
        return false;
      },
      kPatient);
  ASSERT_FALSE(authority.ok());
  EXPECT_TRUE(Is(authority.error(), ContextCanceled()));
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
}

TEST_F(AuthorityRefusalsTest, AnUnprotectableDataFolderRefusesBeforeSharedAccessIsTouched) {
  DeclareSharedAccess(SERVICE_RUNNING);
  const std::string elsewhere = StrCat(vx::testing::kProgramData, "\\Elsewhere");
  ASSERT_FALSE(fs::MkdirAll(elsewhere));
  ASSERT_EQ(win::sim::MakeJunction(vx::testing::kDataFolder, elsewhere), 0u);
  auto authority = Acquire();
  ASSERT_FALSE(authority.ok());
  EXPECT_TRUE(authority.error().text().starts_with("创建 SharedAccess journal 目录: "))
      << authority.error().text();
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_EQ(Stops(), 0);
  // Anything written through the data folder's path would land in the junction's target, so the
  // journal is looked for there.
  EXPECT_TRUE(vx::testing::ReadFileIfAny(StrCat(elsewhere, "\\", kDhcpAuthorityJournalName)) ==
              std::nullopt);
}

TEST_F(AuthorityRefusalsTest, AFailedStopKeepsTheJournalForTheNextRecovery) {
  DeclareSharedAccess(SERVICE_RUNNING);
  // The fault is spent on the first stop; the acquisition below stops the service without clearing
  // it.
  win::sim::InjectFault({.function = "ControlService", .error = win::ERROR_ACCESS_DENIED});
  auto authority = Acquire();
  ASSERT_FALSE(authority.ok());
  EXPECT_EQ(authority.error().text(), "停止 SharedAccess: Access is denied.");
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_TRUE(Journal().has_value());

  // The next acquisition recovers it first, then takes the authority.
  auto next = Acquire();
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  EXPECT_FALSE(next->Close());
  // Running, not stopped: the state from before the failed attempt survived the recovery and the
  // second acquisition.
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
}

TEST_F(AuthorityRefusalsTest, AHoldOfThisProcessRefusesASecondAcquisitionAtOnce) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto first = Acquire();
  ASSERT_TRUE(first.ok()) << first.error().text();
  const std::optional<std::string> journal = Journal();

  auto second = Acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "DHCP authority 已被本进程持有");
  EXPECT_EQ(Journal(), journal) << "the live journal was not recovered";
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  // Recovering the live journal would have started SharedAccess again underneath the first holder.
  EXPECT_EQ(Starts(), 0);

  EXPECT_FALSE(first->Close());
  auto third = Acquire();
  ASSERT_TRUE(third.ok()) << third.error().text();
  (void)third->Close();
}

}  // namespace
}  // namespace vx::wifi::testing
