// The DHCP firewall rule's COM work, done inside the firewall helper
// process only: one COM scope per step on the calling thread, each step
// reporting its phase before it starts.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "win/oleauto.h"
#include "winnet/firewall/firewall_rule.h"
#include "winnet/firewall/firewall_rule_state.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {

// "ensure", "remove" or "inspect"; any other action is "unsupported
// firewall helper action" before any COM call.
FirewallRuleState RunFirewallHelperActionDirect(const Context& ctx, std::string_view action,
                                                const PhaseSetter& set_phase);

// Initialises COM, makes the policy and hands its "Rules" collection to
// `action`; everything is released in reverse order on every path.
Error WithFirewallRulesDirect(const Context& ctx, const PhaseSetter& set_phase,
                              const std::function<Error(win::IDispatch*)>& action);

// Removes any "vx-dhcp" rule (one that is not there is fine) and adds a
// fresh one with the seven properties.
Error ReplaceVXDHCPFirewallRuleDirect(const Context& ctx, const PhaseSetter& set_phase,
                                      win::IDispatch* rules);
Error RemoveVXDHCPFirewallRuleDirect(const PhaseSetter& set_phase, win::IDispatch* rules);

// Present: some rule is named exactly "vx-dhcp"; exact: one such rule,
// whose seven properties read back as written. A "vx-dhcp" rule with other
// properties fails the inspection ("FWRule.<property> mismatch").
FirewallRuleState InspectVXDHCPFirewallRuleDirect(const Context& ctx, const PhaseSetter& set_phase);

// The seven properties of `rule` read back in order; the first that
// differs is "FWRule.<property> mismatch".
Error VerifyVXDHCPFirewallRuleNative(win::IDispatch* rule);

// A property get: "FWRule.<name>: <cause>", or "FWRule.<name> returned nil
// VARIANT" for an empty answer.
Result<ComPropertyValue> GetBypassCOMProperty(win::IDispatch* object, std::string_view name);

}  // namespace vx::winnet
