// The checks the stabiliser and the ready step run while the authority is
// held: a SharedAccess that a network trigger brought back is recognised,
// and the re-stop takes the port back.
#include <gtest/gtest.h>

#include "authority_fixture.h"

namespace vx::wifi::testing {
namespace {

using win::SERVICE_RUNNING;
using win::SERVICE_STOPPED;

class AuthorityBarrierTest : public AuthorityTest {};

TEST_F(AuthorityBarrierTest, ATriggerRestartIsMatchedAndTheReStopTakesThePortBack) {
  // Once stopped, the trigger starts it again within one query; it stays
  // start pending for three more.
  DeclareSharedAccess({.name = "SharedAccess",
                       .state = SERVICE_RUNNING,
                       .pending_queries = 3,
                       .trigger_after_queries = 0,
                       .udp_ports = {{"0.0.0.0", 67}}});
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, SelfPid()));

  Error err = authority->CheckReservedNonPending();
  EXPECT_TRUE(Is(err, ErrSharedAccessRetriggered())) << err.text();
  EXPECT_EQ(err.text(), "SharedAccess 被网络触发器重新启动（state=2）");

  // The re-stop waits the start out, stops it and waits for the port.
  Error restop = authority->ReassertStoppedContext(Context::Background());
  EXPECT_FALSE(restop) << restop.text();
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  EXPECT_FALSE(authority->CheckReservedNonPending());
  ASSERT_TRUE(win::sim::RemoveUdpListeners(67, SelfPid()));
  EXPECT_FALSE(authority->Close());
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
}

TEST_F(AuthorityBarrierTest, OtherStatesAreNotATrigger) {
  DeclareSharedAccess(SERVICE_STOPPED);
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, SelfPid()));
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_PAUSED}));
  Error paused = authority->CheckReservedNonPending();
  EXPECT_EQ(paused.text(), "SharedAccess barrier 状态不支持（state=7）");
  EXPECT_FALSE(Is(paused, ErrSharedAccessRetriggered()));

  win::sim::InjectFault({.function = "QueryServiceStatusEx", .error = win::ERROR_ACCESS_DENIED});
  EXPECT_TRUE(IsWin32(authority->CheckReservedNonPending(), win::ERROR_ACCESS_DENIED));
  ASSERT_TRUE(win::sim::SetService(SharedAccessSpec(SERVICE_STOPPED)));
  (void)authority->Close();
}

TEST_F(AuthorityBarrierTest, TheReStopEndsWithTheCallersContext) {
  DeclareSharedAccess(SERVICE_RUNNING);
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  // Nobody binds the port, so only the context ends the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  Error err = authority->ReassertStoppedContext(ctx);
  EXPECT_TRUE(err.text().starts_with("重新取得 UDP/67 authority: UDP/67 owner 校验超时"))
      << err.text();
  EXPECT_TRUE(Is(err, DeadlineExceeded()));
  (void)authority->Close();
}

}  // namespace
}  // namespace vx::wifi::testing
