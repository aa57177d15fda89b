// The rule from the engine's side, through real firewall helper children:
// the seven properties in place after an ensure, nothing after a remove,
// and what the caller sees when the machine does not let go of the rule.
#include "winnet/firewall/dhcp_firewall_rule.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/com.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/core/testing.h"

namespace vx::winnet {
namespace {

using win::sim::FirewallRules;
using win::sim::VxDhcpRuleSpec;
using DhcpFirewallRuleTest = vx::testing::SimMachineTest;

// About outcomes, not time: a slow child start must not become a time-out.
const NativeHelperTimings kPatient{.limit = std::chrono::seconds(60)};

TEST_F(DhcpFirewallRuleTest, EnsureLeavesTheExactRuleAndRemoveTakesItAway) {
  win::sim::FirewallRuleSpec by_hand = VxDhcpRuleSpec();
  by_hand.enabled = false;
  ASSERT_EQ(win::sim::AddFirewallRule(by_hand), 0u);
  ASSERT_EQ(win::sim::AddFirewallRule({.name = "other"}), 0u);

  Error ensured = ReplaceVXDHCPFirewallRuleNative(Context::Background(), kPatient);
  EXPECT_FALSE(ensured) << ensured.text();
  std::vector<win::sim::FirewallRuleSpec> rules = FirewallRules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "other");
  EXPECT_EQ(rules[1], VxDhcpRuleSpec());

  Error removed = RemoveVXDHCPFirewallRuleNative(Context::Background(), kPatient);
  EXPECT_FALSE(removed) << removed.text();
  ASSERT_EQ(FirewallRules().size(), 1u);
  EXPECT_EQ(FirewallRules()[0].name, "other");
  // Nothing to remove is no failure.
  EXPECT_FALSE(RemoveVXDHCPFirewallRuleNative(Context::Background(), kPatient));
}

TEST_F(DhcpFirewallRuleTest, ARuleThatCannotBeRemovedIsReportedStillPresent) {
  ASSERT_EQ(win::sim::AddFirewallRule(VxDhcpRuleSpec()), 0u);
  win::sim::InjectFault({.function = "IDispatch::Invoke",
                         .argument = "HNetCfg.FwRules.Remove",
                         .error = static_cast<win::DWORD>(win::E_FAIL),
                         .count = -1});
  Error removed = RemoveVXDHCPFirewallRuleNative(Context::Background(), kPatient);
  EXPECT_EQ(removed.text(),
            "firewall helper failed: phase=remove\nvx-dhcp firewall rule still present");
  // Ensure cannot take the old rule away either, but the second look finds
  // it exact: no failure.
  EXPECT_FALSE(ReplaceVXDHCPFirewallRuleNative(Context::Background(), kPatient));
  EXPECT_EQ(FirewallRules(), std::vector{VxDhcpRuleSpec()});
}

TEST_F(DhcpFirewallRuleTest, AnEnsureThatCannotAddIsNotExact) {
  win::sim::InjectFault({.function = "IDispatch::Invoke",
                         .argument = "HNetCfg.FwRules.Add",
                         .error = static_cast<win::DWORD>(win::E_FAIL),
                         .count = -1});
  Error ensured = ReplaceVXDHCPFirewallRuleNative(Context::Background(), kPatient);
  EXPECT_EQ(ensured.text(),
            "firewall helper failed: phase=add\nvx-dhcp firewall rule is not exact");
  EXPECT_TRUE(FirewallRules().empty());
}

}  // namespace
}  // namespace vx::winnet
