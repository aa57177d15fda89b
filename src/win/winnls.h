// National language support: the user's locale. Returns as Windows does:
// a count of UTF-16 units, 0 on failure with the error in `*error`.
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win {

// The largest locale name, its terminating zero included.
inline constexpr int LOCALE_NAME_MAX_LENGTH = 85;

// The user's default locale name ("zh-CN") into `*name`; the UTF-16 units
// it takes with its terminating zero. 0 when `buffer_units` (counting that
// zero) is too small (ERROR_INSUFFICIENT_BUFFER) or for a null `name`
// (ERROR_INVALID_PARAMETER).
int GetUserDefaultLocaleName(std::string* name, int buffer_units, DWORD* error = nullptr);

}  // namespace vx::win
