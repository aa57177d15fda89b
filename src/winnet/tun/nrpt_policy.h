// The DNS Name Resolution Policy Table: rules that send names to other DNS
// servers, as group policy and local settings keep them in the registry.
// Read only.
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"

namespace vx::winnet {

// Below HKEY_LOCAL_MACHINE, read in this order: one subkey per rule.
inline constexpr std::array<std::string_view, 2> kNrptPolicyKeys = {
    "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient\\DnsPolicyConfig",
    "SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DnsPolicyConfig",
};

struct NrptPolicy {
  int rule_count = 0;
  bool catch_all = false;  // a rule for every name: ".", "*" or empty
  // Why the reading did not finish; the counts stay as far as they got.
  Error error;
};

NrptPolicy CollectNRPTPolicy();

}  // namespace vx::winnet
