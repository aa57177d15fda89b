/*
 * Moves the firewall rules between memory and the machine's JSON file. Loading reads the id
 * counter first and then appends the rules in file order; storing writes the complete file again,
 * so callers load, edit and store the whole state. RuleJson and RuleFrom must agree on key names
 * and types, and Find gives callers a rule they can edit in place before storing.
 */
#include "win/sim/com/firewall_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

json RuleJson(const FirewallRuleState& r) {
  return {{"id", r.id},
          {"name", r.name},
          {"description", r.description},
          {"protocol", r.protocol},
          {"local_ports", r.local_ports},
          {"remote_ports", r.remote_ports},
          {"direction", r.direction},
          {"action", r.action},
          {"profiles", r.profiles},
          {"enabled", r.enabled}};
}

// Every key is required: at() throws on a missing one and get() on a value it cannot convert. A
// field added here must be written by RuleJson too.
FirewallRuleState RuleFrom(const json& j) {
  return {.id = j.at("id").get<std::int64_t>(),
          .name = j.at("name").get<std::string>(),
          .description = j.at("description").get<std::string>(),
          .protocol = j.at("protocol").get<std::int64_t>(),
          .local_ports = j.at("local_ports").get<std::string>(),
          .remote_ports = j.at("remote_ports").get<std::string>(),
          .direction = j.at("direction").get<std::int64_t>(),
          .action = j.at("action").get<std::int64_t>(),
          .profiles = j.at("profiles").get<std::int64_t>(),
          .enabled = j.at("enabled").get<bool>()};
}

}  // namespace

// The pointer goes into the rules vector, so adding or erasing rules can invalidate it. An id that
// is not there gives null.
FirewallRuleState* FirewallState::Find(std::int64_t id) {
  for (FirewallRuleState& r : rules) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::string LoadFirewall(const Machine& m, FirewallState* state) {
  return LoadStateFile(MachineFile(m, kFirewallFile), kFormat, state,
                       [](const json& doc, FirewallState& out) {
                         out.next_id = doc.at("next_id").get<std::int64_t>();
                         for (const json& r : doc.at("rules")) out.rules.push_back(RuleFrom(r));
                       });
}

std::string StoreFirewall(const Machine& m, const FirewallState& state) {
  // Starts as an array so that a state without rules is written as [], not as null.
  json rules = json::array();
  for (const FirewallRuleState& r : state.rules) rules.push_back(RuleJson(r));
  return WriteJsonFile(MachineFile(m, kFirewallFile),
                       {{"format", kFormat}, {"next_id", state.next_id}, {"rules", rules}});
}

}  // namespace vx::win::sim
