// What the machine's Windows Runtime keeps in <machine>/winrt.json (absent:
// all defaults): the package identity of its processes, the Wi-Fi access
// verdict, classes taken away, the declared outcomes of coming
// asynchronous operations, and Wi-Fi adapters listed without a network
// adapter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/sim/winrt/async_plan.h"
#include "win/winrt.h"

namespace vx::win::sim {

// How the machine's connection profiles differ from what the network model
// gives. Adapters are named by GUID in lower case without braces.
struct ProfileDeclarations {
  // How long after an adapter came up with a usable address its profile
  // appears; -1: never.
  std::int64_t default_delay_ms = 1000;
  std::map<std::string, std::int64_t> delay_ms;
  // Listed twice in the profile list.
  std::vector<std::string> listed_twice;
  // Profiles without a network adapter, listed after the others.
  int without_network_adapter = 0;
  // Not in the list, only the Internet connection profile.
  std::vector<std::string> internet_only;
  std::map<std::string, INT32> connectivity;
  std::map<std::string, std::string> names;
};

struct WinrtState {
  std::optional<std::string> package_full_name;
  WiFiAccessStatus wifi_access = WiFiAccessStatus_Allowed;
  std::vector<std::string> unregistered_classes;
  // By label, the next outcomes first.
  std::map<std::string, std::vector<AsyncPlan>, std::less<>> async_plans;
  // Lower case, no braces.
  std::vector<std::string> wifi_without_network_adapter;
  ProfileDeclarations profiles;
  // The next NetworkStatusChanged registrations that succeed with token 0.
  int empty_status_tokens = 0;

  // The next declared outcome of `label`, taken from the list; nothing when
  // none is declared.
  std::optional<AsyncPlan> TakePlan(std::string_view label);
  bool ClassRegistered(std::string_view class_name) const;
};

inline constexpr std::string_view kWinrtFile = "winrt.json";
// "" or what went wrong.
std::string LoadWinrt(const Machine& m, WinrtState* state);
std::string StoreWinrt(const Machine& m, const WinrtState& state);

}  // namespace vx::win::sim
