// Data protection (crypt32): CryptProtectData / CryptUnprotectData.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
inline constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;

// The output blob's bytes (copied out of the LocalAlloc'd buffer, which the
// facade frees). No description, entropy or prompt: the system passes none.
WinResult<std::string> CryptProtectData(std::string_view data, DWORD flags);
// A blob from another machine, or a changed one, gives ERROR_INVALID_DATA.
WinResult<std::string> CryptUnprotectData(std::string_view blob, DWORD flags);

}  // namespace vx::win
