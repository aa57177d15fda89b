// The firewall automation objects over the machine's rules: a rule made,
// filled and added; rules enumerated and read back; removal by name, with
// Windows' answer for a name no rule has.
#include <gtest/gtest.h>

#include "win/com/com_fixture.h"
#include "win/errors.h"
#include "win/sim/com/firewall_testing.h"

namespace vx::win {
namespace {

// Drives the firewall's automation objects by late-bound calls and compares the outcome with the
// simulated machine's rule store. SetUp obtains the policy object and its rule collection, which
// the tests use to add, enumerate and remove rules. Some tests seed the store directly through sim
// and look at it through COM, while another goes the opposite way. Whatever a test creates or
// receives in a VARIANT it must give back before TearDown, which releases the two shared objects
// and then lets the base check for leaks.
class FirewallObjectsTest : public testing::ComTest {
 protected:
  void SetUp() override {
    // The base goes first: it records the live counts and joins the apartment, without which
    // Create would fail.
    ComTest::SetUp();
    policy_ = Create<IDispatch>("HNetCfg.FwPolicy2", IID_IDispatch);
    VARIANT rules;
    ASSERT_EQ(Call(policy_, "Rules", DISPATCH_PROPERTYGET, {}, &rules), S_OK);
    ASSERT_EQ(rules.vt, VT_DISPATCH);
    // The VARIANT's reference passes to the member, so the VARIANT is deliberately not cleared.
    rules_ = rules.pdispVal;
  }
  void TearDown() override {
    // Both references go before the base leaves the apartment and counts what is still alive.
    rules_->Release();
    policy_->Release();
    ComTest::TearDown();
  }

  // The names of the rules as the collection enumerates them.
  std::vector<std::u16string> EnumeratedNames() {
    VARIANT enumerator;
    EXPECT_EQ(Call(rules_, "_NewEnum", DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
    void* out = nullptr;
    EXPECT_EQ(enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, &out), S_OK);
    // The queried interface holds a reference of its own, so the VARIANT's can be dropped before
    // enumerating.
    VariantClear(&enumerator);
    auto* items = static_cast<IEnumVARIANT*>(out);
    std::vector<std::u16string> names;
    VARIANT item;
    ULONG fetched = 0;
    // Asking for one item at a time, the loop ends at the first answer other than S_OK. Each item
    // carries a reference that has to be cleared within its own round.
    while (items->Next(1, &item, &fetched) == S_OK) {
      VARIANT name;
      EXPECT_EQ(Call(item.pdispVal, "Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
      names.push_back(Units(name));
      VariantClear(&name);
      VariantClear(&item);
    }
    items->Release();
    return names;
  }

  IDispatch* policy_ = nullptr;
  IDispatch* rules_ = nullptr;
};

TEST_F(FirewallObjectsTest, ARuleIsStoredOnlyOnceItIsAdded) {
  auto* rule = Create<IDispatch>("HNetCfg.FWRule", IID_IDispatch);
  VARIANT name = Text(u"vx-dhcp");
  EXPECT_EQ(Call(rule, "Name", DISPATCH_PROPERTYPUT, {name}, nullptr), S_OK);
  // Call only lends the VARIANT to Invoke, so the BSTR stays the test's to free.
  VariantClear(&name);
  // Protocol 17 is UDP; it has to be set before LocalPorts, which a rule without TCP or UDP
  // refuses.
  EXPECT_EQ(Call(rule, "Protocol", DISPATCH_PROPERTYPUT, {I4(17)}, nullptr), S_OK);
  VARIANT ports = Text(u"67-68");
  EXPECT_EQ(Call(rule, "LocalPorts", DISPATCH_PROPERTYPUT, {ports}, nullptr), S_OK);
  VariantClear(&ports);
  EXPECT_TRUE(sim::FirewallRules().empty());

  // This VARIANT borrows the pointer without adding a reference. Clearing it as well as releasing
  // the rule would release one reference twice.
  VARIANT added{.vt = VT_DISPATCH, .pdispVal = rule};
  ASSERT_EQ(Call(rules_, "Add", DISPATCH_METHOD, {added}, nullptr), S_OK);
  ASSERT_EQ(sim::FirewallRules().size(), 1u);
  sim::FirewallRuleSpec stored = sim::FirewallRules()[0];
  EXPECT_EQ(stored.name, "vx-dhcp");
  EXPECT_EQ(stored.protocol, 17);
  EXPECT_EQ(stored.local_ports, "67-68");
  EXPECT_FALSE(stored.enabled);  // a new rule starts disabled
  rule->Release();
}

TEST_F(FirewallObjectsTest, PortsNeedTcpOrUdpFirst) {
  auto* rule = Create<IDispatch>("HNetCfg.FWRule", IID_IDispatch);
  VARIANT ports = Text(u"67-68");
  EXCEPINFO excep;
  // Invoke reports only DISP_E_EXCEPTION; the real reason is in scode. Having passed its own
  // EXCEPINFO, the test must free the strings, since Call frees only those of its local one.
  EXPECT_EQ(Call(rule, "LocalPorts", DISPATCH_PROPERTYPUT, {ports}, nullptr, &excep),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_INVALIDARG);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  VariantClear(&ports);
  VARIANT wrong = Text(u"17");
  // The text "17" is not converted to a number, and the mismatch is returned directly, with no
  // exception.
  EXPECT_EQ(Call(rule, "Protocol", DISPATCH_PROPERTYPUT, {wrong}, nullptr), DISP_E_TYPEMISMATCH);
  VariantClear(&wrong);
  rule->Release();
}

TEST_F(FirewallObjectsTest, DuplicateNamesStayAndRemoveTakesOneByItsExactName) {
  ASSERT_EQ(sim::AddFirewallRule(sim::VxDhcpRuleSpec()), 0u);
  ASSERT_EQ(sim::AddFirewallRule({.name = "VX-DHCP"}), 0u);
  ASSERT_EQ(sim::AddFirewallRule(sim::VxDhcpRuleSpec()), 0u);
  EXPECT_EQ(EnumeratedNames(), (std::vector<std::u16string>{u"vx-dhcp", u"VX-DHCP", u"vx-dhcp"}));

  VARIANT name = Text(u"vx-dhcp");
  // Of vx-dhcp, VX-DHCP, vx-dhcp the first match goes. The second Remove takes the last one, and
  // the third fails although VX-DHCP remains, because case counts here.
  EXPECT_EQ(Call(rules_, "Remove", DISPATCH_METHOD, {name}, nullptr), S_OK);
  EXPECT_EQ(EnumeratedNames(), (std::vector<std::u16string>{u"VX-DHCP", u"vx-dhcp"}));
  EXPECT_EQ(Call(rules_, "Remove", DISPATCH_METHOD, {name}, nullptr), S_OK);

  EXCEPINFO excep;
  EXPECT_EQ(Call(rules_, "Remove", DISPATCH_METHOD, {name}, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(static_cast<std::uint32_t>(excep.scode), 0x80070002u);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  VariantClear(&name);
}

TEST_F(FirewallObjectsTest, AnEnumeratedRuleReadsTheStoreAndKnowsWhenItIsGone) {
  ASSERT_EQ(sim::AddFirewallRule(sim::VxDhcpRuleSpec()), 0u);
  VARIANT enumerator;
  ASSERT_EQ(Call(rules_, "_NewEnum", DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
  void* out = nullptr;
  ASSERT_EQ(enumerator.punkVal->QueryInterface(IID_IEnumVARIANT, &out), S_OK);
  VariantClear(&enumerator);
  auto* items = static_cast<IEnumVARIANT*>(out);
  VARIANT item;
  ULONG fetched = 0;
  ASSERT_EQ(items->Next(1, &item, &fetched), S_OK);
  // The item holds its own reference and outlives the enumerator.
  items->Release();

  VARIANT value;
  ASSERT_EQ(Call(item.pdispVal, "Profiles", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.llVal, 0x7FFFFFFF);
  // The VARIANT can be reused without clearing, since an integer or a boolean owns nothing.
  ASSERT_EQ(Call(item.pdispVal, "Enabled", DISPATCH_PROPERTYGET, {}, &value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);

  VARIANT name = Text(u"vx-dhcp");
  ASSERT_EQ(Call(rules_, "Remove", DISPATCH_METHOD, {name}, nullptr), S_OK);
  VariantClear(&name);
  // The rule object reads the store at each call, so it fails once its rule is removed. The object
  // itself is still alive and must be released.
  EXPECT_EQ(Call(item.pdispVal, "Name", DISPATCH_PROPERTYGET, {}, &value), DISP_E_EXCEPTION);
  VariantClear(&item);
}

}  // namespace
}  // namespace vx::win
