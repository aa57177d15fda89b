/*
 * Lets tests add and list firewall rules without going through the COM objects. Both directions
 * work on the same stored state as those objects, each within a session of its own, so a rule
 * added here is seen by the collection and the other way round. The store's ids stay hidden: they
 * are assigned on adding and dropped on listing.
 */
#include "win/sim/com/firewall_testing.h"

#include "win/sim/com/firewall_state.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {

DWORD AddFirewallRule(const FirewallRuleSpec& rule) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  FirewallState state;
  if (DWORD err = StateFileStatus(LoadFirewall(s.machine(), &state))) return err;
  // Takes the current id and moves the counter on, as the collection's Add does, so rules from
  // either route have distinct ids.
  state.rules.push_back({.id = state.next_id++,
                         .name = rule.name,
                         .description = rule.description,
                         .protocol = rule.protocol,
                         .local_ports = rule.local_ports,
                         .remote_ports = rule.remote_ports,
                         .direction = rule.direction,
                         .action = rule.action,
                         .profiles = rule.profiles,
                         .enabled = rule.enabled});
  return StateFileStatus(StoreFirewall(s.machine(), state));
}

std::vector<FirewallRuleSpec> FirewallRules() {
  Session s = OpenSession();
  // A failed session or load gives the same empty list as a machine without rules, so an empty
  // result alone does not prove that there are none.
  if (s.error()) return {};
  FirewallState state;
  if (StateFileStatus(LoadFirewall(s.machine(), &state)) != 0) return {};
  std::vector<FirewallRuleSpec> out;
  for (const FirewallRuleState& r : state.rules) {
    out.push_back({.name = r.name,
                   .description = r.description,
                   .protocol = r.protocol,
                   .local_ports = r.local_ports,
                   .remote_ports = r.remote_ports,
                   .direction = r.direction,
                   .action = r.action,
                   .profiles = r.profiles,
                   .enabled = r.enabled});
  }
  return out;
}

FirewallRuleSpec VxDhcpRuleSpec() {
  // Fields not named keep their defaults: an empty description and "*" for the remote ports. They
  // count too when a test compares this with == against a listed rule.
  return {.name = "vx-dhcp",
          .protocol = 17,
          .local_ports = "67-68",
          .direction = 1,
          .action = 1,
          .profiles = 0x7FFFFFFF,
          .enabled = true};
}

}  // namespace vx::win::sim
