/*
 * Enables a named privilege on the process token, runs the caller's action and writes the saved
 * state back, all under one lock. A failure to open the token, find the privilege or enable it
 * returns before the action runs.
 */
#include "winprivate/token_privilege.h"

#include <mutex>

#include "base/strcat.h"
#include "base/wide_string.h"
#include "win/handles.h"
#include "win/token.h"

namespace vx::winprivate {

Error WithTokenPrivilege(std::string_view privilege, const std::function<Error()>& action) {
  // Recursive: an action may itself need a privilege switch.
  static std::recursive_mutex token_mu;
  std::lock_guard lock(token_mu);

  auto opened = win::OpenProcessToken(win::GetCurrentProcess(),
                                      win::TOKEN_ADJUST_PRIVILEGES | win::TOKEN_QUERY);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open process token");
  win::UniqueHandle token(opened.value);

  if (Error err = CheckWideString(privilege)) return err;
  auto luid = win::LookupPrivilegeValueW({}, privilege);
  if (!luid.ok()) return Wrap(Win32Error(luid.error), StrCat("lookup ", privilege));

  win::TOKEN_PRIVILEGES enable{{{.Luid = luid.value, .Attributes = win::SE_PRIVILEGE_ENABLED}}};
  // Windows lists here only the privileges the call changed, so one that was already enabled stays
  // enabled after the restore.
  win::TOKEN_PRIVILEGES previous;
  auto enabled = win::AdjustTokenPrivileges(token.get(), false, &enable, &previous);
  if (!enabled.ok) return Wrap(Win32Error(enabled.last_error), StrCat("enable ", privilege));

  Error result = action();

  auto restored = win::AdjustTokenPrivileges(token.get(), false, &previous, nullptr);
  // An error from the action outranks a failed restore, which is reported only when the action
  // succeeded.
  if (!restored.ok && !result) {
    return Wrap(Win32Error(restored.last_error), "restore token privileges");
  }
  return result;
}

}  // namespace vx::winprivate
