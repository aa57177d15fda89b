/*
 * Runs the firewall helper for one action and, unless the reply already proves the wanted state,
 * runs it again with "inspect" and lets that reply decide. A first run that did its work but ended
 * in an error can therefore still count as success.
 */
#include "winnet/firewall/dhcp_firewall_rule.h"

#include "winnet/debug_line.h"
#include "winnet/helpers/native_helper_parents.h"

namespace vx::winnet {

Error ReplaceVXDHCPFirewallRuleNative(const Context& ctx, const NativeHelperTimings& timings) {
  FirewallRuleState ensured = RunNativeFirewallHelper(ctx, "ensure", timings);
  if (!ensured.error && ensured.present && ensured.exact) return {};
  if (ensured.error) Dbg("replace vx-dhcp helper: ", ensured.error.text());
  FirewallRuleState inspected = RunNativeFirewallHelper(ctx, "inspect", timings);
  if (!inspected.error && inspected.present && inspected.exact) return {};
  return Join({ensured.error, inspected.error, MakeError("vx-dhcp firewall rule is not exact")});
}

Error RemoveVXDHCPFirewallRuleNative(const Context& ctx, const NativeHelperTimings& timings) {
  FirewallRuleState removed = RunNativeFirewallHelper(ctx, "remove", timings);
  // `present` counts only without an error: a run that failed before looking at the rules says
  // nothing about them.
  if (!removed.error && !removed.present) return {};
  if (removed.error) Dbg("remove vx-dhcp helper: ", removed.error.text());
  FirewallRuleState inspected = RunNativeFirewallHelper(ctx, "inspect", timings);
  if (!inspected.error && !inspected.present) return {};
  return Join({removed.error, inspected.error, MakeError("vx-dhcp firewall rule still present")});
}

}  // namespace vx::winnet
