// Windows-shaped scalar types and the result shapes of the facade.
#pragma once

#include <cstdint>

namespace vx::win {

using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using ULONG64 = std::uint64_t;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using HANDLE = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// A value with the Windows error number that came with it (0 on success).
template <class T>
struct WinResult {
  T value{};
  DWORD error = 0;
  bool ok() const noexcept { return error == 0; }
};

// A BOOL-returning call together with the thread's last error afterwards:
// some calls succeed and still leave a meaningful last error
// (AdjustTokenPrivileges and ERROR_NOT_ALL_ASSIGNED).
struct BoolResult {
  bool ok = false;
  DWORD last_error = 0;
};

}  // namespace vx::win
