// NRPT rules on the simulated registry: both keys, every rule counted, the
// rules for every name found, and what a failure leaves.
#include "winnet/tun/nrpt_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strcat.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::winnet {
namespace {

namespace sim = win::sim;

// Builds the full path of one of the two policy keys, or of a rule beneath it. The same text
// serves to plant values and to aim a fault at one key: KeyPath(0, "{A2}") is the first key's path
// followed by "\{A2}".
std::string KeyPath(int which, std::string_view rule = {}) {
  std::string path = StrCat("HKEY_LOCAL_MACHINE\\", kNrptPolicyKeys[which]);
  return rule.empty() ? path : StrCat(path, "\\", rule);
}

// The assertion can end only this helper, not the test that called it. The test is marked as
// failed but runs on without the rule.
void AddRule(int which, std::string_view rule, const win::RegValue& name) {
  ASSERT_EQ(sim::SetRegistryValue(KeyPath(which, rule), "Name", name), 0u);
}

using NrptPolicyTest = vx::testing::SimMachineTest;

TEST_F(NrptPolicyTest, NoKeysNoRules) {
  // A key that does not exist is the normal state of a machine without rules, so it is not an
  // error.
  NrptPolicy p = CollectNRPTPolicy();
  EXPECT_TRUE(p.error.ok()) << p.error.text();
  EXPECT_EQ(p.rule_count, 0);
  EXPECT_FALSE(p.catch_all);
}

TEST_F(NrptPolicyTest, RulesOfBothKeysAreCounted) {
  // Rules are counted by subkey and not by namespace: the two names listed here are one rule, and
  // the second key adds two more, which makes 3.
  AddRule(0, "{A}", win::RegValue::MultiSz({".corp.example", "intra.example"}));
  AddRule(1, "{B}", win::RegValue::Sz("vpn.example"));
  // A rule without a name still counts.
  ASSERT_EQ(sim::SetRegistryValue(KeyPath(1, "{C}"), "ConfigOptions", win::RegValue::Dword(8)), 0u);
  NrptPolicy p = CollectNRPTPolicy();
  EXPECT_TRUE(p.error.ok()) << p.error.text();
  EXPECT_EQ(p.rule_count, 3);
  EXPECT_FALSE(p.catch_all);
}

TEST_F(NrptPolicyTest, RulesForEveryName) {
  struct Case {
    win::RegValue name;
    bool catch_all;
  };
  // Texts are trimmed before they are judged, so " * " and two blanks also cover everything. One
  // "." in a list is enough, whatever stands beside it. An empty string covers every name, but an
  // empty list holds no name at all. A leading dot or "*." followed by a domain covers only that
  // domain, and a number is not a name.
  const Case cases[] = {
      {win::RegValue::Sz("."), true},
      {win::RegValue::Sz(" * "), true},
      {win::RegValue::Sz(""), true},
      {win::RegValue{.type = win::REG_EXPAND_SZ, .text = "  "}, true},
      {win::RegValue::MultiSz({"a.example", "."}), true},
      {win::RegValue::MultiSz({}), false},
      {win::RegValue::Sz(".example"), false},
      {win::RegValue::Sz("*.example"), false},
      {win::RegValue::Dword(0), false},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine;
    AddRule(1, "{R}", c.name);
    NrptPolicy p = CollectNRPTPolicy();
    EXPECT_TRUE(p.error.ok()) << p.error.text();
    EXPECT_EQ(p.rule_count, 1);
    EXPECT_EQ(p.catch_all, c.catch_all) << c.name.text << " type " << c.name.type;
  }
}

// Only a name that is there and empty (or "." or "*") covers every name: a
// rule whose Name value is missing, or cannot be read, names no namespace
// the DNS client could match, so it counts as a rule but not as catch-all.
TEST_F(NrptPolicyTest, AMissingOrUnreadableNameIsARuleButNotCatchAll) {
  for (bool unreadable : {false, true}) {
    vx::testing::ScopedSimMachine machine;
    if (unreadable) {
      // This name would be catch-all if it could be read, so the false expected below shows that
      // the failed read is what counts.
      AddRule(1, "{R}", win::RegValue::Sz("."));
      sim::InjectFault(
          {.function = "RegQueryValueExW", .error = win::ERROR_ACCESS_DENIED, .count = -1});
    } else {
      ASSERT_EQ(sim::SetRegistryValue(KeyPath(1, "{R}"), "ConfigOptions", win::RegValue::Dword(8)),
                0u);
    }
    NrptPolicy p = CollectNRPTPolicy();
    // The fault has no limited count, so it is cleared before the next pass.
    sim::ClearFaults();
    // A name that cannot be read is not reported as an error. Failures to open or list a key are,
    // as the next test shows.
    EXPECT_TRUE(p.error.ok()) << unreadable << ": " << p.error.text();
    EXPECT_EQ(p.rule_count, 1) << unreadable;
    EXPECT_FALSE(p.catch_all) << unreadable;
  }
}

TEST_F(NrptPolicyTest, AFailureEndsTheReadingWithWhatWasCounted) {
  struct Case {
    std::string argument;
    const char* function;
    int rules;
  };
  // The first key is read before the second. If the first cannot be opened, nothing is counted. If
  // {A2} cannot be opened, only {A1} is. If the second key cannot be opened or listed, both rules
  // of the first key stand and {B1} is never reached.
  const Case cases[] = {
      {KeyPath(0), "RegOpenKeyExW", 0},
      {KeyPath(1), "RegOpenKeyExW", 2},
      {KeyPath(0, "{A2}"), "RegOpenKeyExW", 1},
      {KeyPath(1), "RegEnumKeyExW", 2},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine;
    AddRule(0, "{A1}", win::RegValue::Sz("a.example"));
    AddRule(0, "{A2}", win::RegValue::Sz("."));
    AddRule(1, "{B1}", win::RegValue::Sz("."));
    sim::InjectFault(
        {.function = c.function, .argument = c.argument, .error = win::ERROR_ACCESS_DENIED});
    NrptPolicy p = CollectNRPTPolicy();
    EXPECT_TRUE(IsWin32(p.error, win::ERROR_ACCESS_DENIED)) << c.argument << ": " << p.error.text();
    EXPECT_EQ(p.rule_count, c.rules) << c.argument;
    // Of the rules that can be reached, only {A2} covers every name. It has been read exactly when
    // the count is 2, and what it showed is kept beside the error.
    EXPECT_EQ(p.catch_all, c.rules == 2) << c.argument;
  }
}

}  // namespace
}  // namespace vx::winnet
