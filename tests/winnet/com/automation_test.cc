// Late-bound automation over the machine's objects: what a failing member
// reports (its HRESULT and the exception's SCODE, so a missing item can be
// told apart), and a walk that ends at the first failure.
#include "winnet/com/automation.h"

#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/core/testing.h"
#include "winnet/com/com_apartment.h"
#include "winnet/com/com_errors.h"
#include "winnet/com/com_leak_check.h"
#include "winnet/text_forms.h"

namespace vx::winnet {
namespace {

// The tests run their bodies as callbacks inside WithRules, which keeps the apartment and the
// whole chain of objects alive around them.
class AutomationTest : public testing::ComLeakCheckTest {
 protected:
  // The policy's rules collection inside one apartment.
  template <class F>
  void WithRules(F f) {
    // Declared first and so destroyed last: the policy, its dispatch and the rules are released
    // while the apartment is still open, as COM requires.
    auto apartment = ComApartment::Enter();
    ASSERT_TRUE(apartment.ok());
    auto policy = CreateObject("HNetCfg.FwPolicy2");
    ASSERT_TRUE(policy.ok()) << policy.error().text();
    auto dispatch = QueryDispatch(policy->get());
    ASSERT_TRUE(dispatch.ok());
    auto rules = GetProperty(dispatch->get(), "Rules");
    ASSERT_TRUE(rules.ok());
    // The variant is a union, so its type must be checked before pdispVal is read.
    ASSERT_EQ(rules->vt(), win::VT_DISPATCH);
    // The pointer is borrowed from the rules variant and is valid only during the call; f must not
    // keep or release it.
    f(rules->get().pdispVal);
  }
};

TEST_F(AutomationTest, ARaisedErrorCarriesItsScode) {
  WithRules([](win::IDispatch* rules) {
    Variant name = Variant::Text("vx-dhcp");
    // No rule of this name was added, so Remove raises an exception.
    auto removed = CallMethod(rules, "Remove", {&name});
    ASSERT_FALSE(removed.ok());
    // The HRESULT says only that some exception was raised. The missing rule is recognised by the
    // SCODE inside it, which also supplies the message text.
    EXPECT_EQ(removed.error().hresult(), static_cast<std::uint32_t>(win::DISP_E_EXCEPTION));
    EXPECT_TRUE(FirewallRuleItemNotFound(removed.error()));
    EXPECT_EQ(removed.error().text(),
              "HRESULT 0x80020009: The system cannot find the file specified.");
  });
}

TEST_F(AutomationTest, UnknownMembersAndBadArgumentsAreRefused) {
  WithRules([](win::IDispatch* rules) {
    EXPECT_EQ(CallMethod(rules, "Frobnicate").error().hresult(),
              static_cast<std::uint32_t>(win::DISP_E_UNKNOWNNAME));
    Variant number = Variant::Int32(7);
    // A number in place of a name fails too, but must not pass for a missing rule, or a caller
    // would take a bad call for a rule already gone.
    EXPECT_FALSE(FirewallRuleItemNotFound(CallMethod(rules, "Remove", {&number}).error()));
  });
}

TEST_F(AutomationTest, AWalkVisitsEveryItemInOrderAndStopsAtTheFirstFailure) {
  ASSERT_EQ(win::sim::AddFirewallRule({.name = "a"}), 0u);
  ASSERT_EQ(win::sim::AddFirewallRule({.name = "b"}), 0u);
  ASSERT_EQ(win::sim::AddFirewallRule({.name = "c"}), 0u);
  WithRules([](win::IDispatch* rules) {
    std::vector<std::string> names;
    Error err = ForEach(rules, [&](const win::VARIANT& item) -> Error {
      auto name = GetProperty(item.pdispVal, "Name");
      if (!name.ok()) return name.error();
      const win::BSTR text = name->get().bstrVal;
      // The length comes from the BSTR itself, which may hold embedded nulls; a null BSTR has
      // length 0.
      names.push_back(Utf16ToUtf8(std::u16string_view(text, win::SysStringLen(text))));
      // The error at the second item ends the walk, so "c" is never visited and names stays at two
      // entries.
      return names.size() == 2 ? MakeError("enough") : Error();
    });
    EXPECT_EQ(err.text(), "enough");
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // This time the enumerator fails and not the callback, which always succeeds, so the error can
    // only have come from Next.
    win::sim::InjectFault({.function = "IEnumVARIANT::Next",
                           .argument = "HNetCfg.FwRules",
                           .error = static_cast<win::DWORD>(win::E_FAIL)});
    EXPECT_EQ(ForEach(rules, [](const win::VARIANT&) { return Error(); }).hresult(),
              static_cast<std::uint32_t>(win::E_FAIL));
  });
}

TEST_F(AutomationTest, CreationOutsideAnApartmentFails) {
  // Must come before Enter: the thread has no apartment yet, and the same class name works in
  // WithRules.
  auto policy = CreateObject("HNetCfg.FwPolicy2");
  ASSERT_FALSE(policy.ok());
  EXPECT_EQ(policy.error().hresult(), static_cast<std::uint32_t>(win::CO_E_NOTINITIALIZED));
  // With the apartment open, the failure below is about the unknown class name and no longer about
  // missing initialisation.
  auto apartment = ComApartment::Enter();
  EXPECT_EQ(CreateObject("No.Such.Class").error().hresult(),
            static_cast<std::uint32_t>(win::CO_E_CLASSSTRING));
}

}  // namespace
}  // namespace vx::winnet
