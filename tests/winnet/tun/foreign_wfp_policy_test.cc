// Foreign VPN filtering rules on the simulated machine: which providers are
// foreign, which of their filters block, and what a failure leaves.
#include "winnet/tun/foreign_wfp_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/filtering/fwpm_testing.h"

namespace vx::winnet {
namespace {

namespace sim = win::sim;

// The leak checks run after each test of this fixture, so the tests that make a call fail halfway
// also prove that the early ways out release what they hold.
class ForeignWfpPolicyTest : public vx::testing::SimMachineTest {
 protected:
  // Every way out gives back the engine session, its enumerations and the
  // memory it handed out.
  void TearDown() override {
    EXPECT_EQ(sim::OpenFwpmEngines(), 0);
    EXPECT_EQ(sim::OpenFwpmEnumerations(), 0);
    EXPECT_EQ(sim::OutstandingFwpmMemory(), 0);
  }
};

TEST_F(ForeignWfpPolicyTest, AMachineWithoutForeignRules) {
  // This provider has an unconditional block filter, the strongest kind there is. It still counts
  // for nothing, because neither its texts nor the filter's name mark it as a VPN.
  std::string windows = sim::AddWfpProvider(
      {.name = "Microsoft Corporation", .description = "Microsoft Windows WFP Built-in"});
  sim::AddWfpFilter(
      {.name = "Boot-time filter", .provider_key = windows, .action_type = win::FWP_ACTION_BLOCK});
  ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
  EXPECT_TRUE(p.error.ok()) << p.error.text();
  EXPECT_EQ(p.provider_count, 0);
  EXPECT_EQ(p.filter_count, 0);
  EXPECT_FALSE(p.blocking);
  EXPECT_FALSE(p.uncertain);
}

TEST_F(ForeignWfpPolicyTest, ProvidersAreForeignByNameDescriptionOrService) {
  // One match each through the name, the description and the service name make the three that are
  // expected. The second provider's name alone would not be enough.
  sim::AddWfpProvider({.name = "WireGuard"});
  sim::AddWfpProvider({.name = "Contoso", .description = "Contoso VPN Client"});
  sim::AddWfpProvider({.service_name = "MullvadVPN"});
  sim::AddWfpProvider({.name = "Windows Defender Firewall"});
  // A provider with no text at all must be passed over quietly and match nothing.
  sim::AddWfpProvider({});
  ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
  EXPECT_TRUE(p.error.ok()) << p.error.text();
  EXPECT_EQ(p.provider_count, 3);
}

TEST_F(ForeignWfpPolicyTest, FiltersOfAForeignProviderByAction) {
  struct Case {
    const char* name;
    win::UINT32 action;
    // How many conditions the filter has. With 0 it applies to everything at its layer, with 2 it
    // applies only to part of the traffic.
    win::UINT32 conditions;
    win::UINT32 flags;
    bool blocking;
    bool uncertain;
  };
  // A block without conditions is certain and sets blocking. A block with conditions, or a callout
  // whose decision is made in a driver, may or may not stop the product's traffic and sets
  // uncertain. Permit, continue and the two "none" actions set neither. An action value that is
  // not listed, such as 0x1234, is treated as uncertain and not as harmless.
  const Case cases[] = {
      {"unconditional block", win::FWP_ACTION_BLOCK, 0, 0, true, false},
      {"conditional block", win::FWP_ACTION_BLOCK, 2, 0, false, true},
      {"soft block", win::FWP_ACTION_BLOCK, 0, win::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, false,
       false},
      {"soft callout", win::FWP_ACTION_CALLOUT_TERMINATING, 0,
       win::FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT, false, false},
      {"permit", win::FWP_ACTION_PERMIT, 0, 0, false, false},
      {"continue", win::FWP_ACTION_CONTINUE, 0, 0, false, false},
      {"none", win::FWP_ACTION_NONE, 0, 0, false, false},
      {"none no match", win::FWP_ACTION_NONE_NO_MATCH, 0, 0, false, false},
      {"callout terminating", win::FWP_ACTION_CALLOUT_TERMINATING, 0, 0, false, true},
      {"callout inspection", win::FWP_ACTION_CALLOUT_INSPECTION, 0, 0, false, true},
      {"callout unknown", win::FWP_ACTION_CALLOUT_UNKNOWN, 0, 0, false, true},
      {"unlisted", 0x1234, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    // A machine for each case, so filter_count is 1 every time instead of growing from case to
    // case.
    vx::testing::ScopedSimMachine machine;
    std::string vpn = sim::AddWfpProvider({.name = "tailscale"});
    sim::AddWfpFilter({.name = "rule",
                       .provider_key = vpn,
                       .flags = c.flags,
                       .action_type = c.action,
                       .condition_count = c.conditions});
    ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
    EXPECT_TRUE(p.error.ok()) << c.name << ": " << p.error.text();
    EXPECT_EQ(p.filter_count, 1) << c.name;
    EXPECT_EQ(p.blocking, c.blocking) << c.name;
    EXPECT_EQ(p.uncertain, c.uncertain) << c.name;
  }
}

TEST_F(ForeignWfpPolicyTest, AFilterNamedAfterAVpnIsCountedButNotJudged) {
  std::string windows = sim::AddWfpProvider({.name = "Microsoft Corporation"});
  // It has no provider, so only its name makes it count. Its block does not set blocking, because
  // actions are judged only for filters whose provider is foreign.
  sim::AddWfpFilter({.name = "OpenVPN block", .action_type = win::FWP_ACTION_BLOCK});
  // Counted through its description although its provider is a Windows one. With the filter before
  // it this makes 2; the plain block that follows matches nothing.
  sim::AddWfpFilter({.description = "fortinet permit", .provider_key = windows});
  sim::AddWfpFilter({.name = "plain", .action_type = win::FWP_ACTION_BLOCK});
  ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
  EXPECT_EQ(p.provider_count, 0);
  EXPECT_EQ(p.filter_count, 2);
  EXPECT_FALSE(p.blocking);
  EXPECT_FALSE(p.uncertain);
}

TEST_F(ForeignWfpPolicyTest, EveryPageIsRead) {
  // These 130 are not foreign and come before the one that is, so a reading that stopped after a
  // first page of 128 would not reach it.
  sim::AddWfpProvider({.name = "Microsoft"}, 130);
  std::string vpn = sim::AddWfpProvider({.name = "ExpressVPN"});
  sim::AddWfpFilter({.provider_key = vpn}, 300);
  // The one filter added as a block follows 300 others, so the expected total is 301, and blocking
  // must not depend on the first page alone.
  sim::AddWfpFilter({.provider_key = vpn, .action_type = win::FWP_ACTION_BLOCK});
  ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
  EXPECT_TRUE(p.error.ok()) << p.error.text();
  EXPECT_EQ(p.provider_count, 1);
  EXPECT_EQ(p.filter_count, 301);
  EXPECT_TRUE(p.blocking);
}

TEST_F(ForeignWfpPolicyTest, EngineAndProviderFailuresLeaveNothingCounted) {
  struct Case {
    const char* function;
    const char* argument;
    // The error names the call that failed, followed by the system's message for the code.
    const char* text;
  };
  // The third case fails at 128, partway through the 201 providers added below. The providers read
  // up to then are dropped as well: without a full list, no filter can be judged by its provider.
  const Case cases[] = {
      {"FwpmEngineOpen0", "", "FwpmEngineOpen0: Access is denied."},
      {"FwpmProviderCreateEnumHandle0", "", "FwpmProviderCreateEnumHandle0: Access is denied."},
      {"FwpmProviderEnum0", "128", "FwpmProviderEnum0: Access is denied."},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine;
    sim::AddWfpProvider({.name = "nordlynx"}, 200);
    std::string vpn = sim::AddWfpProvider({.name = "WireGuard"});
    sim::AddWfpFilter({.provider_key = vpn, .action_type = win::FWP_ACTION_BLOCK});
    sim::InjectFault(
        {.function = c.function, .argument = c.argument, .error = win::ERROR_ACCESS_DENIED});
    ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
    EXPECT_EQ(p.error.text(), c.text);
    // The numeric code must survive beneath the text, since callers test for the code and not for
    // the wording.
    EXPECT_TRUE(IsWin32(p.error, win::ERROR_ACCESS_DENIED)) << c.function;
    EXPECT_EQ(p.provider_count, 0) << c.function;
    EXPECT_EQ(p.filter_count, 0) << c.function;
    // The blocking filter exists, but the reading never got as far as the filters.
    EXPECT_FALSE(p.blocking) << c.function;
    // Checked inside the loop, while the machine of this case still exists. TearDown runs only
    // after the last case.
    EXPECT_EQ(sim::OpenFwpmEngines(), 0) << c.function;
    EXPECT_EQ(sim::OpenFwpmEnumerations(), 0) << c.function;
    EXPECT_EQ(sim::OutstandingFwpmMemory(), 0) << c.function;
  }
}

TEST_F(ForeignWfpPolicyTest, AFilterFailureKeepsWhatWasGathered) {
  std::string vpn = sim::AddWfpProvider({.name = "GlobalProtect"});
  // Added before the 300 others so that it is among the filters read before the failure.
  sim::AddWfpFilter({.provider_key = vpn, .action_type = win::FWP_ACTION_BLOCK});
  sim::AddWfpFilter({.provider_key = vpn}, 300);
  // The fault hits the page that begins after 256 filters. Of the 301 present, 256 have been
  // counted by then and the remaining 45 are never seen.
  sim::InjectFault(
      {.function = "FwpmFilterEnum0", .argument = "256", .error = win::ERROR_GEN_FAILURE});
  ForeignWfpPolicy p = CollectForeignWfpPolicyDetailed();
  EXPECT_EQ(p.error.text(), "FwpmFilterEnum0: A device attached to the system is not functioning.");
  EXPECT_EQ(p.provider_count, 1);
  EXPECT_EQ(p.filter_count, 256);
  // A block that was found stays found: the later failure cannot make it untrue, so it is reported
  // next to the error.
  EXPECT_TRUE(p.blocking);

  // Now the enumeration of the filters cannot even begin. The provider is still counted, because
  // providers are read first, and the filter count is 0 because each collection starts afresh.
  sim::InjectFault({.function = "FwpmFilterCreateEnumHandle0", .error = win::ERROR_GEN_FAILURE});
  p = CollectForeignWfpPolicyDetailed();
  EXPECT_EQ(p.provider_count, 1);
  EXPECT_EQ(p.filter_count, 0);
  EXPECT_EQ(p.error.text(),
            "FwpmFilterCreateEnumHandle0: A device attached to the system is not functioning.");
}

TEST(ForeignWfpTextTest, AbsentTextIsEmpty) {
  // Text fields in the filtering structures are plain pointers that may be null, and a null one
  // reads like an empty one.
  EXPECT_EQ(Utf16PointerString(nullptr), "");
  EXPECT_EQ(Utf16PointerString(u""), "");
  // The letter U+00DF is one UTF-16 unit but takes two bytes in UTF-8, so copying unit by unit
  // would spoil it.
  EXPECT_EQ(Utf16PointerString(u"Wi\u00dfe VPN"), "Wi\u00dfe VPN");
}

}  // namespace
}  // namespace vx::winnet
