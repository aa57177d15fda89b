// The DHCP firewall rule's COM work, done inside the firewall helper
// process only.
#pragma once

#include <string_view>

#include "base/context.h"
#include "winnet/helpers/firewall_rule_state.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {

// Runs "ensure", "remove" or "inspect" on the rule, reporting each step's
// phase through `set_phase`.
FirewallRuleState RunFirewallHelperActionDirect(const Context& ctx, std::string_view action,
                                                const PhaseSetter& set_phase);

}  // namespace vx::winnet
