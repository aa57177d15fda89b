/*
 * Edits and reads the process token directly for tests, holding a session throughout so that the
 * token stays guarded. Changes are made in memory and last as long as the token does.
 */
#include "win/sim/security/token_testing.h"

#include <algorithm>

#include "win/sim/core/session.h"
#include "win/sim/security/token_state.h"

namespace vx::win::sim {

void SetPrivilegeHeld(std::string_view name, bool held) {
  Session s = OpenSession();
  if (s.error()) return;
  const PrivilegeName* p = FindPrivilege(name);
  if (p == nullptr) return;
  Token& token = ProcessToken(s.machine());
  if (!held) {
    std::erase_if(token.privileges, [&](const TokenPrivilege& t) { return t.luid == p->luid; });
  } else if (token.FindHeld(p->luid) == nullptr) {
    // Added at the end, disabled and not enabled by default. A privilege already held is left
    // alone, which keeps its enabled state and avoids a duplicate.
    token.privileges.push_back({.luid = p->luid});
  }
}

PrivilegeState GetPrivilegeState(std::string_view name) {
  Session s = OpenSession();
  if (s.error()) return {};
  const PrivilegeName* p = FindPrivilege(name);
  const TokenPrivilege* held = p ? ProcessToken(s.machine()).FindHeld(p->luid) : nullptr;
  if (held == nullptr) return {};
  return {.held = true, .enabled = held->enabled};
}

}  // namespace vx::win::sim
