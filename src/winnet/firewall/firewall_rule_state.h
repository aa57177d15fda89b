// What an action on the DHCP firewall rule found: whether a rule named
// "vx-dhcp" is present, whether it is the one exact rule, and what failed.
// Present and exact hold even beside an error, as the action left them.
#pragma once

#include "base/error.h"

namespace vx::winnet {

struct FirewallRuleState {
  bool present = false;
  bool exact = false;
  Error error;
};

}  // namespace vx::winnet
