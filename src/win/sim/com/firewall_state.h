// The simulated Windows Firewall's rules, kept in <machine>/firewall.json
// (absent: none). Names need not be unique, as in Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct FirewallRuleState {
  std::int64_t id = 0;  // the store's own: rule objects find their rule by it
  std::string name;
  std::string description;
  std::int64_t protocol = 256;  // any
  std::string local_ports = "*";
  std::string remote_ports = "*";
  std::int64_t direction = 1;  // inbound
  std::int64_t action = 1;     // allow
  std::int64_t profiles = 0x7FFFFFFF;
  bool enabled = false;
  friend bool operator==(const FirewallRuleState&, const FirewallRuleState&) = default;
};

struct FirewallState {
  std::int64_t next_id = 1;
  std::vector<FirewallRuleState> rules;  // in enumeration order

  FirewallRuleState* Find(std::int64_t id);
};

inline constexpr std::string_view kFirewallFile = "firewall.json";
// "" or what went wrong.
std::string LoadFirewall(const Machine& m, FirewallState* state);
std::string StoreFirewall(const Machine& m, const FirewallState& state);

}  // namespace vx::win::sim
