// The Windows Firewall's rules for tests, on the machine VX_SIM_MACHINE
// names. Faults (testing.h) match CoCreateInstance by the ProgID
// ("HNetCfg.FwPolicy2", "HNetCfg.FWRule"), QueryInterface by the object
// ("HNetCfg.FwPolicy2", "HNetCfg.FWRule", "HNetCfg.FwRules"), and
// IDispatch::Invoke by "<object>.<member>": "HNetCfg.FwPolicy2.Rules",
// "HNetCfg.FwRules.Remove", "HNetCfg.FwRules.Add",
// "HNetCfg.FwRules._NewEnum", "HNetCfg.FWRule.<property>" (get and put
// alike); IEnumVARIANT::Next by "HNetCfg.FwRules".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct FirewallRuleSpec {
  std::string name;
  std::string description;
  std::int64_t protocol = 256;
  std::string local_ports = "*";
  std::string remote_ports = "*";
  std::int64_t direction = 1;
  std::int64_t action = 1;
  std::int64_t profiles = 0x7FFFFFFF;
  bool enabled = true;
  friend bool operator==(const FirewallRuleSpec&, const FirewallRuleSpec&) = default;
};

// The rule another program would have added; 0 or the Windows error.
DWORD AddFirewallRule(const FirewallRuleSpec& rule);
// The rules in enumeration order.
std::vector<FirewallRuleSpec> FirewallRules();
// The rule the program writes: "vx-dhcp", UDP, "67-68", inbound, allow,
// every profile, enabled.
FirewallRuleSpec VxDhcpRuleSpec();

}  // namespace vx::win::sim
