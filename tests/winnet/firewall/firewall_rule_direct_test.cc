// The rule's COM work as the firewall helper does it, in this process:
// ensure, remove and inspect over the machine's rules, the phase each
// failure stops in, and nothing left behind.
#include "winnet/firewall/firewall_rule_direct.h"

#include <gtest/gtest.h>

#include "win/com.h"
#include "win/errors.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/core/testing.h"
#include "winnet/com/com_leak_check.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

using win::sim::FirewallRules;
using win::sim::VxDhcpRuleSpec;

// The runs of one test share tracker_, so a phase check speaks of the latest Run that set a phase.
// A test that compares phases across several runs needs a fresh tracker for each, as the table of
// failing steps does.
class FirewallRuleDirectTest : public testing::ComLeakCheckTest {
 protected:
  FirewallRuleState Run(std::string_view action) {
    return RunFirewallHelperActionDirect(Context::Background(), action, SetterOf(tracker_));
  }
  // The setter holds the tracker by reference, so the tracker must outlive the run that reports to
  // it.
  static PhaseSetter SetterOf(FirewallPhaseTracker& tracker) {
    return [&tracker](std::string_view name) { tracker.Set(name); };
  }
  FirewallPhaseTracker tracker_;
};

TEST_F(FirewallRuleDirectTest, NoRule) {
  FirewallRuleState inspected = Run("inspect");
  EXPECT_FALSE(inspected.error) << inspected.error.text();
  EXPECT_FALSE(inspected.present);
  EXPECT_FALSE(inspected.exact);
  // Removing a rule that is not there succeeds, so a cleanup can be repeated.
  EXPECT_FALSE(Run("remove").error);

  FirewallRuleState ensured = Run("ensure");
  EXPECT_FALSE(ensured.error) << ensured.error.text();
  EXPECT_TRUE(ensured.present);
  EXPECT_TRUE(ensured.exact);
  EXPECT_EQ(FirewallRules(), std::vector{VxDhcpRuleSpec()});
  // A successful ensure goes on past its verification and ends in the release phase.
  EXPECT_EQ(tracker_.Phase(), "release");
}

TEST_F(FirewallRuleDirectTest, EnsureReplacesARuleChangedByHand) {
  win::sim::FirewallRuleSpec changed = VxDhcpRuleSpec();
  changed.local_ports = "67";
  ASSERT_EQ(win::sim::AddFirewallRule(changed), 0u);
  FirewallRuleState inspected = Run("inspect");
  // A single rule with a wrong property is an error that names the property. Here "67" stands
  // where the exact rule has its full port range, and the run stops in verify.
  EXPECT_EQ(inspected.error.text(), "FWRule.LocalPorts mismatch");
  EXPECT_EQ(tracker_.Phase(), "verify");

  FirewallRuleState ensured = Run("ensure");
  EXPECT_FALSE(ensured.error) << ensured.error.text();
  // Comparing the whole list shows that the changed rule was replaced and not merely joined by a
  // correct one.
  EXPECT_EQ(FirewallRules(), std::vector{VxDhcpRuleSpec()});
}

// Both copies are exact by themselves. Inspect reports this as present but not exact, without an
// error, while ensure and remove turn the same state into a failure because they promise a result.
TEST_F(FirewallRuleDirectTest, TwoRulesOfTheName) {
  ASSERT_EQ(win::sim::AddFirewallRule(VxDhcpRuleSpec()), 0u);
  ASSERT_EQ(win::sim::AddFirewallRule(VxDhcpRuleSpec()), 0u);
  FirewallRuleState inspected = Run("inspect");
  EXPECT_FALSE(inspected.error);
  EXPECT_TRUE(inspected.present);
  EXPECT_FALSE(inspected.exact);
  // One goes by name and a fresh one comes: still two, so not exact.
  FirewallRuleState ensured = Run("ensure");
  EXPECT_EQ(ensured.error.text(), "installed vx-dhcp firewall rule is not exact");
  // The state is filled in even beside an error, so a caller can tell a duplicate from a missing
  // rule.
  EXPECT_TRUE(ensured.present);
  EXPECT_EQ(FirewallRules().size(), 2u);
  // A remove takes one; the second look finds the other.
  EXPECT_EQ(Run("remove").error.text(), "vx-dhcp firewall rule still present");
}

// Names are compared with case. The rule "VX-DHCP" has all the other right properties, yet inspect
// does not see it and remove leaves it in place.
TEST_F(FirewallRuleDirectTest, ANameInOtherLettersIsNotTheRule) {
  win::sim::FirewallRuleSpec other = VxDhcpRuleSpec();
  other.name = "VX-DHCP";
  ASSERT_EQ(win::sim::AddFirewallRule(other), 0u);
  FirewallRuleState inspected = Run("inspect");
  EXPECT_FALSE(inspected.error);
  EXPECT_FALSE(inspected.present);
  EXPECT_FALSE(Run("remove").error);
  EXPECT_EQ(FirewallRules().size(), 1u);
}

TEST_F(FirewallRuleDirectTest, AnUnknownActionTouchesNothing) {
  // The fault makes the order visible: had COM been started before the action was checked, the
  // error would be that of CoInitializeEx. The capital letter in "Ensure" is enough to make the
  // action unknown.
  win::sim::InjectFault(
      {.function = "CoInitializeEx", .error = static_cast<win::DWORD>(win::E_FAIL), .count = -1});
  EXPECT_EQ(Run("Ensure").error.text(), "unsupported firewall helper action");
  EXPECT_EQ(tracker_.Phase(), "");
}

TEST_F(FirewallRuleDirectTest, EachStepFailsInItsOwnPhase) {
  const win::DWORD kFail = static_cast<win::DWORD>(win::E_FAIL);
  struct Case {
    win::sim::Fault fault;
    std::string_view phase;
    std::string_view text;
  };
  // The rows follow the order in which ensure works, from starting COM to adding the rule. E_FAIL
  // is 0x80004005, which is why each text ends in that number.
  const Case cases[] = {
      {{.function = "CoInitializeEx", .error = kFail},
       "com_init",
       "CoInitializeEx FwPolicy2: HRESULT 0x80004005"},
      {{.function = "CoCreateInstance", .argument = "HNetCfg.FwPolicy2", .error = kFail},
       "policy_create",
       "CreateObject FwPolicy2: HRESULT 0x80004005"},
      {{.function = "QueryInterface", .argument = "HNetCfg.FwPolicy2", .error = kFail},
       "policy_query",
       "QueryInterface FwPolicy2 IDispatch: QueryInterface hr=0x80004005"},
      {{.function = "IDispatch::Invoke", .argument = "HNetCfg.FwPolicy2.Rules", .error = kFail},
       "rules",
       "FwPolicy2.Rules: HRESULT 0x80004005"},
      {{.function = "IDispatch::Invoke", .argument = "HNetCfg.FwRules.Remove", .error = kFail},
       "remove",
       "FwPolicy2.Rules.Remove vx-dhcp: HRESULT 0x80004005"},
      {{.function = "CoCreateInstance", .argument = "HNetCfg.FWRule", .error = kFail},
       "rule_create",
       "CreateObject FWRule: HRESULT 0x80004005"},
      {{.function = "IDispatch::Invoke", .argument = "HNetCfg.FWRule.LocalPorts", .error = kFail},
       "rule_property",
       "FWRule.LocalPorts: HRESULT 0x80004005"},
      {{.function = "IDispatch::Invoke", .argument = "HNetCfg.FwRules.Add", .error = kFail},
       "add",
       "FwPolicy2.Rules.Add vx-dhcp: HRESULT 0x80004005"},
  };
  for (const Case& c : cases) {
    // Drops the fault of the row before, so that only this row's step can fail.
    win::sim::ClearFaults();
    win::sim::InjectFault(c.fault);
    // A new tracker starts without a phase, so a phase left by an earlier row cannot satisfy the
    // check.
    FirewallPhaseTracker tracker;
    FirewallRuleState ensured =
        RunFirewallHelperActionDirect(Context::Background(), "ensure", SetterOf(tracker));
    EXPECT_EQ(ensured.error.text(), c.text);
    // The phase stays at the step that failed. Cleaning up afterwards must not move it on to
    // "release", or the report would point at the wrong step.
    EXPECT_EQ(tracker.Phase(), c.phase) << c.text;
    EXPECT_FALSE(ensured.present);
    EXPECT_FALSE(ensured.exact);
  }
  win::sim::ClearFaults();
  // None of the failed runs may leave a rule behind, not even those that got as far as creating
  // the rule object.
  EXPECT_TRUE(FirewallRules().empty());
}

TEST_F(FirewallRuleDirectTest, AnEndedContextStopsBeforeCom) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  FirewallRuleState ensured = RunFirewallHelperActionDirect(ctx, "ensure", {});
  // The caller can recognise the cancellation itself, not just some COM failure.
  EXPECT_TRUE(Is(ensured.error, ContextCanceled()));
  EXPECT_TRUE(FirewallRules().empty());
}

}  // namespace
}  // namespace vx::winnet
