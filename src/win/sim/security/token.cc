/*
 * Simulates the process token calls: opening a handle, looking up privilege names, changing
 * privileges and reading elevation. A handle carries only the access it was opened with, while the
 * privileges live in the token reached through sim::ProcessToken, so a change made through one
 * handle shows through the others. Calls that take a token handle check it first, then the rights
 * stored in it, before touching that token.
 */
#include "win/token.h"

#include <memory>

#include "win/errors.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

// A handle to this process's token, with the rights it was opened for.
class TokenObject : public sim::KernelObject {
 public:
  explicit TokenObject(DWORD access) : access(access) {}
  DWORD access;
};

// What the fault table matches AdjustTokenPrivileges by: the first
// privilege asked for.
std::string FirstPrivilegeName(const TOKEN_PRIVILEGES* state) {
  if (state == nullptr || state->Privileges.empty()) return {};
  const sim::PrivilegeName* p = sim::FindPrivilege(state->Privileges.front().Luid);
  return p ? p->name : "";
}

}  // namespace

// A fixed pseudo handle rather than a table entry, so OpenProcessToken recognises it by comparing
// values.
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

WinResult<HANDLE> OpenProcessToken(HANDLE process, DWORD desired_access) {
  sim::Session call = sim::BeginCall("OpenProcessToken", "");
  if (call.error()) return {nullptr, call.error()};
  // Only this process so far; a process family will add its handles.
  if (process != GetCurrentProcess()) return {nullptr, ERROR_INVALID_HANDLE};
  (void)sim::ProcessToken(call.machine());
  // The requested rights are kept as given; the calls that use the handle test them.
  return {sim::AddHandle(std::make_shared<TokenObject>(desired_access)), 0};
}

WinResult<LUID> LookupPrivilegeValueW(std::string_view system_name, std::string_view name) {
  sim::Session call = sim::BeginCall("LookupPrivilegeValueW", name);
  if (call.error()) return {{}, call.error()};
  // Leading backslashes are dropped, so \\BOX and BOX name the same machine; an empty name means
  // this one.
  std::string_view system = system_name;
  while (system.starts_with("\\")) system.remove_prefix(1);
  if (!system.empty() && !sim::EqualsIgnoreCase(system, call.machine().traits.computer_name)) {
    return {{}, ERROR_INVALID_PARAMETER};
  }
  const sim::PrivilegeName* p = sim::FindPrivilege(name);
  if (p == nullptr) return {{}, ERROR_NO_SUCH_PRIVILEGE};
  return {LUID{.LowPart = p->luid, .HighPart = 0}, 0};
}

BoolResult AdjustTokenPrivileges(HANDLE token, bool disable_all_privileges,
                                 const TOKEN_PRIVILEGES* new_state,
                                 TOKEN_PRIVILEGES* previous_state) {
  sim::Session call = sim::BeginCall("AdjustTokenPrivileges",
                                     disable_all_privileges ? "" : FirstPrivilegeName(new_state));
  if (call.error()) return {false, call.error()};
  auto object = sim::FindHandleAs<TokenObject>(token);
  if (!object) return {false, ERROR_INVALID_HANDLE};
  if (!(object->access & TOKEN_ADJUST_PRIVILEGES)) return {false, ERROR_ACCESS_DENIED};
  // Reporting the earlier state counts as reading the token, so it needs TOKEN_QUERY on top of the
  // adjust right.
  if (previous_state != nullptr && !(object->access & TOKEN_QUERY)) {
    return {false, ERROR_ACCESS_DENIED};
  }
  if (!disable_all_privileges && new_state == nullptr) return {false, ERROR_INVALID_PARAMETER};

  sim::Token& t = sim::ProcessToken(call.machine());
  TOKEN_PRIVILEGES previous;
  bool all_assigned = true;
  // Records a privilege only when its state really changes, and before the flip, so that the old
  // attributes are saved. Enabling one that is already enabled leaves no entry in previous.
  auto set = [&](sim::TokenPrivilege& p, bool enable) {
    if (p.enabled == enable) return;
    previous.Privileges.push_back(
        {.Luid = {.LowPart = p.luid, .HighPart = 0}, .Attributes = p.Attributes()});
    p.enabled = enable;
  };
  if (disable_all_privileges) {
    for (sim::TokenPrivilege& p : t.privileges) set(p, false);
  } else {
    for (const LUID_AND_ATTRIBUTES& want : new_state->Privileges) {
      sim::TokenPrivilege* held = want.Luid.HighPart == 0 ? t.FindHeld(want.Luid.LowPart) : nullptr;
      if (held == nullptr) {
        all_assigned = false;
        continue;
      }
      // Removal wins when the enabled bit is set too. Passing the saved entry back later cannot
      // restore the privilege, since this loop only changes ones still held.
      if (want.Attributes & SE_PRIVILEGE_REMOVED) {
        previous.Privileges.push_back({.Luid = want.Luid, .Attributes = held->Attributes()});
        std::erase_if(t.privileges, [&](const sim::TokenPrivilege& p) { return &p == held; });
        continue;
      }
      set(*held, (want.Attributes & SE_PRIVILEGE_ENABLED) != 0);
    }
  }
  // Written after the loop, so the caller may pass one object as both new_state and
  // previous_state.
  if (previous_state != nullptr) *previous_state = std::move(previous);
  // Privileges not held do not fail the call: asking for two with one held changes that one and
  // returns true with ERROR_NOT_ALL_ASSIGNED, so callers have to read the error as well.
  return {true, all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED};
}

WinResult<TOKEN_ELEVATION> GetTokenInformationElevation(HANDLE token) {
  sim::Session call = sim::BeginCall("GetTokenInformationElevation", "");
  if (call.error()) return {{}, call.error()};
  auto object = sim::FindHandleAs<TokenObject>(token);
  if (!object) return {{}, ERROR_INVALID_HANDLE};
  if (!(object->access & TOKEN_QUERY)) return {{}, ERROR_ACCESS_DENIED};
  return {TOKEN_ELEVATION{.TokenIsElevated = sim::ProcessToken(call.machine()).elevated ? 1u : 0u},
          0};
}

}  // namespace vx::win
