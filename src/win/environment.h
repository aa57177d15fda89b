// Process environment variables (inherited by child processes).
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win {

// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
WinResult<std::string> GetEnvironmentVariableW(std::string_view name);
// A null value removes the variable.
DWORD SetEnvironmentVariableW(std::string_view name, const std::string* value);

}  // namespace vx::win
