// The four parents against real helper children: what each gives its
// caller for an answer, a failure, a refusal and a reply it cannot trust.
#include "winnet/helpers/native_helper_parents.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "winnet/helpers/native_helper_phases.h"
#include "winnet/helpers/native_helper_test_works.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {
namespace {

using testing::ScopedHelperPlay;
using testing::TestTunAuthority;
using NativeHelperParentsTest = vx::testing::SimMachineTest;

// These cases are about replies, not time: a child that starts slowly on a
// loaded machine must not turn into a time-out.
const NativeHelperTimings kPatient{.limit = std::chrono::seconds(60)};

// A parent returns either a yes or no answer or an error, so an inspection that failed cannot be
// mistaken for "nothing is shared".
TEST_F(NativeHelperParentsTest, SharingInspection) {
  {
    ScopedHelperPlay play("succeed");
    auto active = HasActiveSharingNativeIsolated(Context::Background(), kPatient);
    ASSERT_TRUE(active.ok()) << active.error().text();
    EXPECT_TRUE(*active);
  }
  {
    // The play's child observes com_init, enum_connections and sharing_config, then returns an
    // error wrapped with sharing_enabled. The phase that reaches the caller is the one in the
    // error, not sharing_config, the last one observed.
    ScopedHelperPlay play("fail");
    auto active = HasActiveSharingNativeIsolated(Context::Background(), kPatient);
    ASSERT_FALSE(active.ok());
    // The cause made in the child, with its hr value, stays there: the caller gets a fixed text
    // and a phase name.
    EXPECT_EQ(active.error().text(), "HNetShare failed: phase=sharing_enabled");
    EXPECT_EQ(HNetSharePhaseOf(active.error()), "sharing_enabled");
  }
  {
    // The real inspection, on a machine where nothing shares.
    ScopedHelperPlay play("");
    auto active = HasActiveSharingNativeIsolated(Context::Background(), kPatient);
    ASSERT_TRUE(active.ok()) << active.error().text();
    EXPECT_FALSE(*active);
  }
}

// In the noise and flood plays the child goes on to print its normal success reply, so the bad
// output before it is what spoils the answer. The die play exits with status 70 and prints
// nothing.
TEST_F(NativeHelperParentsTest, RepliesThatCannotBeTrustedAreInvalid) {
  struct Case {
    const char* play;
    const char* what;
  };
  const Case cases[] = {
      {"noise", "a second JSON value before the reply"},
      {"flood", "more output than any reply (the child must not hang on it)"},
      {"die", "no reply at all"},
  };
  for (const Case& c : cases) {
    // Scoped to one round of the loop, so each play is undone before the next one is set.
    ScopedHelperPlay play(c.play);
    EXPECT_EQ(RunNativeFirewallHelper(Context::Background(), "ensure", kPatient).error.text(),
              "firewall helper invalid response")
        << c.what;
  }
  // The exit is unclean here as well, but with no reply to read the result is "invalid response"
  // and not "failed: code=probe_failed".
  ScopedHelperPlay play("die");
  EXPECT_EQ(HasActiveSharingNativeIsolated(Context::Background(), kPatient).error().text(),
            "ics helper invalid response");
}

TEST_F(NativeHelperParentsTest, FirewallRule) {
  {
    ScopedHelperPlay play("succeed");
    FirewallRuleState ensured = RunNativeFirewallHelper(Context::Background(), "ensure", kPatient);
    EXPECT_FALSE(ensured.error) << ensured.error.text();
    EXPECT_TRUE(ensured.present);
    EXPECT_TRUE(ensured.exact);
    // The play reports a rule as present for any action but "remove", so both flags turn false
    // here without an error.
    FirewallRuleState removed = RunNativeFirewallHelper(Context::Background(), "remove", kPatient);
    EXPECT_FALSE(removed.error);
    EXPECT_FALSE(removed.present);
    // An action the child refuses reaches the caller as the fixed failure.
    FirewallRuleState refused = RunNativeFirewallHelper(Context::Background(), "Ensure", kPatient);
    // The succeed play would report "Ensure" as present and exact. The failure therefore comes
    // from the check of the action, which is case-sensitive, and not from the play.
    EXPECT_EQ(refused.error.text(), "firewall helper failed: code=probe_failed");
  }
  ScopedHelperPlay play("fail");
  FirewallRuleState failed = RunNativeFirewallHelper(Context::Background(), "inspect", kPatient);
  EXPECT_EQ(failed.error.text(), "firewall helper failed: phase=rule_property");
  // A failure with a known phase keeps what the child found: a rule is there, but one of its
  // properties differs.
  EXPECT_TRUE(failed.present);
  EXPECT_FALSE(failed.exact);
}

TEST_F(NativeHelperParentsTest, LegacyIPv6Restore) {
  {
    ScopedHelperPlay play("succeed");
    // The parent returns a bare Error, and one that tests false means the restore succeeded.
    EXPECT_FALSE(RestoreLegacyBypassIPv6Isolated(Context::Background(), kPatient));
  }
  {
    ScopedHelperPlay play("fail");
    EXPECT_EQ(RestoreLegacyBypassIPv6Isolated(Context::Background(), kPatient).text(),
              "legacy IPv6 helper failed: phase=write");
  }
  // This play runs the direct restore with a version 4 journal, which is refused in the journal
  // phase before any write.
  ScopedHelperPlay play("v4_journal");
  EXPECT_EQ(RestoreLegacyBypassIPv6Isolated(Context::Background(), kPatient).text(),
            "legacy IPv6 helper failed: phase=journal");
}

TEST_F(NativeHelperParentsTest, TunCleanupRun) {
  ScopedHelperPlay play("succeed");
  TunCleanupRun run =
      RunNativeTunCleanupHelper(Context::Background(), TestTunAuthority(), kPatient);
  EXPECT_FALSE(run.error) << run.error.text();
  EXPECT_EQ(run.removed, 2);
  // Another valid authority than the journals': the child refuses it.
  TunCleanupAuthority other = TestTunAuthority();
  // Still well formed, so the parent accepts it and starts a child. The child compares it with the
  // authority it loads itself and refuses.
  other.attempt_id = "ffffffffffffffffffffffffffffffff";
  run = RunNativeTunCleanupHelper(Context::Background(), other, kPatient);
  EXPECT_EQ(run.error.text(), "tun cleanup helper failed: code=cleanup_failed");
  // The succeed play would have reported 2, so the zero shows that no device removal was counted
  // for a refused request.
  EXPECT_EQ(run.removed, 0);
}

// The first child creates a marker file and fails with 1 removed and 1 remaining. The second finds
// the marker and succeeds with 2 removed. The counts add up to 3 and the first run's error is
// dropped, because the second run finished the work.
TEST_F(NativeHelperParentsTest, ASecondTunRunAddsToTheFirst) {
  ScopedHelperPlay play("fail_once");
  TunCleanupRun run =
      CleanupTunDevicesNativeIsolated(Context::Background(), TestTunAuthority(), kPatient);
  EXPECT_FALSE(run.error) << run.error.text();
  EXPECT_EQ(run.removed, 1 + 2);
}

// Each child removes 1 device and then fails in verify, so the total is 1 + 1 = 2. Both errors are
// kept as separate parts, and their texts are joined by a newline.
TEST_F(NativeHelperParentsTest, TwoFailedTunRunsJoinTheirErrors) {
  ScopedHelperPlay play("fail");
  TunCleanupRun run =
      CleanupTunDevicesNativeIsolated(Context::Background(), TestTunAuthority(), kPatient);
  EXPECT_EQ(run.removed, 2);
  EXPECT_EQ(run.error.text(),
            "tun cleanup helper failed: phase=verify\ntun cleanup helper failed: phase=verify");
  EXPECT_EQ(run.error.parts().size(), 2u);
}

TEST_F(NativeHelperParentsTest, AnInvalidAuthorityStartsNoChild) {
  TunCleanupAuthority invalid = TestTunAuthority();
  // A generation of zero fails the parent's own check, unlike the changed attempt_id above, which
  // only the child can refuse.
  invalid.generation = 0;
  TunCleanupRun run = CleanupTunDevicesNativeIsolated(Context::Background(), invalid, kPatient);
  EXPECT_TRUE(Is(run.error, ProductTunOwnershipUnavailable()));
  // The text appears once: the error is not doubled, as it would be if a second run were tried and
  // joined.
  EXPECT_EQ(run.error.text(), "product TUN ownership unavailable");
  // The single-run function makes the same check, so a caller that does not go through the two-run
  // wrapper gets the same error.
  run = RunNativeTunCleanupHelper(Context::Background(), invalid, kPatient);
  EXPECT_EQ(run.error.text(), "product TUN ownership unavailable");
}

}  // namespace
}  // namespace vx::winnet
