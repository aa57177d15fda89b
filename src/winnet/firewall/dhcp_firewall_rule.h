// The DHCP firewall rule from the engine's side: the COM work runs in the
// firewall helper child (firewall_rule_direct.h), bounded by the caller's
// context; a second look decides whenever the first action failed.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "winnet/helpers/native_helper_process.h"

namespace vx::winnet {

// "ensure", then "inspect" unless the ensure proved the rule exact. The
// failure joins the ensure error and the inspect error (those there are)
// and "vx-dhcp firewall rule is not exact".
Error ReplaceVXDHCPFirewallRuleNative(const Context& ctx, const NativeHelperTimings& timings = {});

// "remove", then "inspect" unless the removal proved it gone. The failure
// joins the remove error and the inspect error (those there are) and
// "vx-dhcp firewall rule still present".
Error RemoveVXDHCPFirewallRuleNative(const Context& ctx, const NativeHelperTimings& timings = {});

}  // namespace vx::winnet
