// Shaping this process's token for a test, beyond what the token calls
// allow.
#pragma once

#include <string_view>

namespace vx::win::sim {

struct PrivilegeState {
  bool held = false;
  bool enabled = false;
};
void SetPrivilegeHeld(std::string_view name, bool held);
PrivilegeState GetPrivilegeState(std::string_view name);

}  // namespace vx::win::sim
