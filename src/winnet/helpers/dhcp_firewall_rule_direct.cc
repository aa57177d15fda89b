#include "winnet/helpers/dhcp_firewall_rule_direct.h"

namespace vx::winnet {

FirewallRuleState RunFirewallHelperActionDirect(const Context&, std::string_view,
                                                const PhaseSetter&) {
  // The firewall automation is not built yet: fail rather than report a
  // rule nobody looked at.
  return {.error = MakeError("vx-dhcp firewall rule action: not implemented yet")};
}

}  // namespace vx::winnet
