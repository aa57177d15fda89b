// The one inbound firewall rule the program owns, "vx-dhcp": its seven
// properties in the order they are written and checked, and what a
// property read back must be to count as the program's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "win/oleauto.h"

namespace vx::winnet {

inline constexpr std::string_view kVxDhcpRuleName = "vx-dhcp";
inline constexpr std::string_view kFwPolicy2ProgID = "HNetCfg.FwPolicy2";
inline constexpr std::string_view kFwRuleProgID = "HNetCfg.FWRule";

struct FirewallRuleProperty {
  enum class Kind { kText, kInteger, kBool };
  std::string_view name;
  Kind kind;
  std::string_view text;    // kText
  std::int32_t number = 0;  // kInteger
};

// Name, Protocol (UDP), LocalPorts, Direction (in), Action (allow),
// Profiles (all), Enabled. Nothing else is set.
std::span<const FirewallRuleProperty> VxDhcpRuleProperties();

// A property as it was read: its automation type and its value.
struct ComPropertyValue {
  win::VARTYPE vt = win::VT_EMPTY;
  std::string text;
  bool flag = false;
  std::int64_t integer = 0;  // signed and unsigned types alike
};
ComPropertyValue ComPropertyValueOf(const win::VARIANT& v);

// Texts equal exactly; numbers of a type up to 32 bits (VT_I1 to VT_UINT,
// not the 64-bit ones) equal; a boolean true.
bool FirewallPropertyMatches(const FirewallRuleProperty& expected, const ComPropertyValue& read);

}  // namespace vx::winnet
