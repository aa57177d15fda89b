// The process token: privileges and elevation.
#pragma once

#include <string_view>
#include <vector>

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;

inline constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
inline constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;

struct LUID {
  DWORD LowPart = 0;
  std::int32_t HighPart = 0;
  friend bool operator==(const LUID&, const LUID&) = default;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes = 0;
};

struct TOKEN_PRIVILEGES {
  std::vector<LUID_AND_ATTRIBUTES> Privileges;
};

struct TOKEN_ELEVATION {
  DWORD TokenIsElevated = 0;
};

// The pseudo handle of the calling process; never needs closing.
HANDLE GetCurrentProcess();

WinResult<HANDLE> OpenProcessToken(HANDLE process, DWORD desired_access);

// `system_name` empty: the local system. Unknown names give
// ERROR_NO_SUCH_PRIVILEGE.
WinResult<LUID> LookupPrivilegeValueW(std::string_view system_name, std::string_view name);

// Succeeds with last error ERROR_NOT_ALL_ASSIGNED when the token does not
// hold a privilege asked for. `previous_state`, when given, receives the
// earlier state of exactly the privileges that changed.
BoolResult AdjustTokenPrivileges(HANDLE token, bool disable_all_privileges,
                                 const TOKEN_PRIVILEGES* new_state,
                                 TOKEN_PRIVILEGES* previous_state);

WinResult<TOKEN_ELEVATION> GetTokenInformationElevation(HANDLE token);

}  // namespace vx::win
