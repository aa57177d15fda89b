// Phase trackers keep only their own helper's phases; the sharing phase
// record keeps the innermost phase and shows only sharing phases.
#include "winnet/helpers/native_helper_phases.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

TEST(NativeHelperPhasesTest, ATrackerKeepsOnlyItsOwnPhases) {
  FirewallPhaseTracker firewall;
  EXPECT_EQ(firewall.Phase(), "");
  firewall.Set("com_init");
  EXPECT_EQ(firewall.Phase(), "com_init");
  firewall.Set("release");
  EXPECT_EQ(firewall.Phase(), "release");
  // A name that is foreign, empty or in another case leaves the last accepted phase in place; it
  // does not clear it.
  firewall.Set("sharing_enabled");  // another helper's phase
  firewall.Set("");
  firewall.Set("Release");
  EXPECT_EQ(firewall.Phase(), "release");

  TunCleanupPhaseTracker tun;
  // com_init is a phase of the firewall and sharing helpers but not of this one, so the tracker
  // stays empty.
  tun.Set("com_init");
  EXPECT_EQ(tun.Phase(), "");
  tun.Set("verify");
  EXPECT_EQ(tun.Phase(), "verify");

  LegacyIPv6PhaseTracker ipv6;
  ipv6.Set("journal");
  // enumerate belongs to the TUN cleanup, so journal stays.
  ipv6.Set("enumerate");
  EXPECT_EQ(ipv6.Phase(), "journal");
  HNetSharePhaseTracker ics;
  ics.Set("sharing_enabled");
  EXPECT_EQ(ics.Phase(), "sharing_enabled");
}

TEST(NativeHelperPhasesTest, SharingPhaseWrapKeepsTheInnermostPhase) {
  const Error cause = MakeError("get_SharingEnabled hr=0x80004005");
  Error inner = WrapHNetSharePhase("sharing_enabled", cause);
  EXPECT_EQ(inner.text(), "HNetShare failed: phase=sharing_enabled");
  // The text hides the cause, yet the cause stays in the chain and can still be matched.
  EXPECT_TRUE(Is(inner, cause));
  EXPECT_EQ(HNetSharePhaseOf(inner), "sharing_enabled");

  // The error already holds a phase record, even below the "walk" wrap, so it comes back without a
  // second one. The place nearest to the failure names the phase.
  Error outer = WrapHNetSharePhase("enum_connections", Wrap(inner, "walk"));
  EXPECT_EQ(HNetSharePhaseOf(outer), "sharing_enabled");
  EXPECT_EQ(outer.text(), "walk: HNetShare failed: phase=sharing_enabled");

  // Wrapping no error gives no error, so a caller can wrap a result without testing it first.
  EXPECT_FALSE(WrapHNetSharePhase("com_init", Error()));
}

TEST(NativeHelperPhasesTest, AnUnknownPhaseIsDropped) {
  // rule_property is a firewall phase, so the record is made with an empty phase.
  Error err = WrapHNetSharePhase("rule_property", MakeError("x"));
  EXPECT_EQ(err.text(), "HNetShare failed: phase=");
  EXPECT_EQ(HNetSharePhaseOf(err), "");
  // It is still a phase record: an outer wrap does not replace it.
  EXPECT_EQ(HNetSharePhaseOf(WrapHNetSharePhase("com_init", err)), "");
  EXPECT_EQ(HNetSharePhaseOf(MakeError("plain")), "");
}

TEST(NativeHelperPhasesTest, FirewallPhaseErrorShowsOnlyFirewallPhases) {
  const Error cause = MakeError("firewall helper failed: code=probe_failed");
  Error err = MakeNativeFirewallPhaseError("rule_property", cause);
  EXPECT_EQ(err.text(), "firewall helper failed: phase=rule_property");
  EXPECT_TRUE(Is(err, cause));
  ASSERT_NE(As<NativeFirewallPhaseError>(err), nullptr);
  EXPECT_EQ(As<NativeFirewallPhaseError>(err)->phase, "rule_property");
  // As with sharing, a foreign phase leaves the name blank but still makes an error.
  EXPECT_EQ(MakeNativeFirewallPhaseError("sharing_enabled", cause).text(),
            "firewall helper failed: phase=");
}

}  // namespace
}  // namespace vx::winnet
