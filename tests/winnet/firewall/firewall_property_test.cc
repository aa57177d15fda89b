// What a property read back must be to count as the program's rule.
#include <gtest/gtest.h>

#include "winnet/firewall/firewall_rule.h"

namespace vx::winnet {
namespace {

// An unknown name records a test failure and yields an empty property, so a mistyped row in a
// table fails by name instead of ending the process.
const FirewallRuleProperty& Property(std::string_view name) {
  for (const FirewallRuleProperty& p : VxDhcpRuleProperties()) {
    if (p.name == name) return p;
  }
  // Static because the function returns a reference, which must stay valid after the return.
  static const FirewallRuleProperty none{};
  ADD_FAILURE() << "no property " << name;
  return none;
}

TEST(FirewallPropertyTest, TheSevenPropertiesInTheirOrder) {
  std::vector<std::string_view> names;
  for (const FirewallRuleProperty& p : VxDhcpRuleProperties()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"Name", "Protocol", "LocalPorts", "Direction",
                                                  "Action", "Profiles", "Enabled"}));
}

// The variant type counts as well as the value. 17 matches as VT_I4, VT_UI1 or VT_UINT, but the
// text "17" does not, and an integer 1 is no substitute for a VT_BOOL true.
TEST(FirewallPropertyTest, ReadBackValues) {
  struct Case {
    std::string_view property;
    ComPropertyValue read;
    bool matches;
  };
  const Case cases[] = {
      {"Protocol", {.vt = win::VT_I4, .integer = 17}, true},
      {"Protocol", {.vt = win::VT_UI1, .integer = 17}, true},
      {"Protocol", {.vt = win::VT_UINT, .integer = 17}, true},
      {"Protocol", {.vt = win::VT_I8, .integer = 17}, false},  // 64-bit types do not count
      {"Protocol", {.vt = win::VT_UI8, .integer = 17}, false},
      {"Protocol", {.vt = win::VT_I4, .integer = 6}, false},
      {"Protocol", {.vt = win::VT_BSTR, .text = "17"}, false},
      {"Profiles", {.vt = win::VT_I4, .integer = 0x7FFFFFFF}, true},
      {"Name", {.vt = win::VT_BSTR, .text = "vx-dhcp"}, true},
      {"Name", {.vt = win::VT_BSTR, .text = "VX-DHCP"}, false},
      {"LocalPorts", {.vt = win::VT_BSTR, .text = "67-68"}, true},
      {"LocalPorts", {.vt = win::VT_BSTR, .text = "67,68"}, false},
      {"Enabled", {.vt = win::VT_BOOL, .flag = true}, true},
      {"Enabled", {.vt = win::VT_BOOL, .flag = false}, false},
      {"Enabled", {.vt = win::VT_I4, .integer = 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirewallPropertyMatches(Property(c.property), c.read), c.matches)
        << c.property << " vt=" << c.read.vt;
  }
}

// Widening has to follow the variant's type. The 16 bits of -3 read as unsigned would give 65533,
// and the 32 bits of 0xFFFFFFFF read as signed would give -1 instead of 4294967295.
TEST(FirewallPropertyTest, ValuesKeepTheirSign) {
  win::VARIANT negative{.vt = win::VT_I2, .llVal = -3};
  EXPECT_EQ(ComPropertyValueOf(negative).integer, -3);
  win::VARIANT large{.vt = win::VT_UI4, .ullVal = 0xFFFFFFFFu};
  EXPECT_EQ(ComPropertyValueOf(large).integer, 0xFFFFFFFF);
}

}  // namespace
}  // namespace vx::winnet
