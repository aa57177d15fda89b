// The true operating-system version (ntdll's RtlGetVersion, unaffected by
// compatibility shims).
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win {

struct RTL_OSVERSIONINFOEXW {
  ULONG dwMajorVersion = 0;
  ULONG dwMinorVersion = 0;
  ULONG dwBuildNumber = 0;
  ULONG dwPlatformId = 0;
  std::string szCSDVersion;
  std::uint16_t wServicePackMajor = 0;
  std::uint16_t wServicePackMinor = 0;
  std::uint16_t wSuiteMask = 0;
  std::uint8_t wProductType = 0;
};

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);

// STATUS_SUCCESS with `info` filled in; otherwise an error status (negative,
// so NT_SUCCESS is false) and `info` untouched. A machine that cannot be
// read gives STATUS_UNSUCCESSFUL.
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOEXW* info);

}  // namespace vx::win
