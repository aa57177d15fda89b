// The checking decorators catch what the lock rules forbid: a call under
// the status lock, and a change of the machine without the operation
// lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi/support/controller_fixture.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;

class LockRulesTest : public ControllerTest {};

TEST_F(LockRulesTest, ACallPlantedUnderMuIsCaught) {
  auto c = Make();
  std::shared_ptr<winnet::Manager> m = ControllerTestPeer::Manager(*c);
  ControllerTestPeer::UnderMu(*c, [&] { (void)m->ListAdapters(); });
  ControllerTestPeer::UnderOpMu(*c, [&] {
    std::lock_guard intent(locks_->intent_mu);
    (void)modern_->Diagnostics();  // the fake itself is not checked
  });
  EXPECT_THAT(rules_->TakeViolations(), ElementsAre("ListAdapters under mu"));
}

TEST_F(LockRulesTest, AJournalChangeWithoutTheOperationLockIsCaught) {
  auto c = Make();
  std::shared_ptr<winnet::Manager> m = ControllerTestPeer::Manager(*c);
  (void)m->ClearRuntimeOwnership();
  ControllerTestPeer::UnderOpMu(*c, [&] { (void)m->ClearRuntimeOwnership(); });
  // A read needs no lock.
  (void)m->ListAdapters();
  EXPECT_THAT(rules_->TakeViolations(), ElementsAre("ClearRuntimeOwnership without op_mu"));
}

TEST_F(LockRulesTest, TheBackendAndProxyEngineDecoratorsCheckToo) {
  auto rules = std::make_shared<LockRules>(locks_);
  LockCheckingModernBackend backend(modern_, rules);
  (void)backend.Recover(Context());
  {
    std::lock_guard intent(locks_->intent_mu);
    (void)backend.Diagnostics();
  }
  LockCheckingProxyEngine proxy(engine::EmbeddedProxyEngine(), rules);
  (void)proxy.ReadConfig("{}");
  EXPECT_THAT(rules->TakeViolations(),
              ElementsAre("Backend.Recover without op_mu", "Backend.Diagnostics under intent_mu"));
}

}  // namespace
}  // namespace vx::wifi::testing
