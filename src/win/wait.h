// Waiting for kernel objects to be signalled. On this machine process
// handles are the waitable objects: signalled once the process has ended.
#pragma once

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
// WAIT_TIMEOUT (258) is in errors.h, as Windows has it.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// WAIT_OBJECT_0 once the object is signalled, WAIT_TIMEOUT when
// `milliseconds` (INFINITE: no limit) pass first. A failed wait gives
// WAIT_FAILED with the error (ERROR_INVALID_HANDLE for a handle that
// cannot be waited for, ERROR_ACCESS_DENIED for a process opened without
// SYNCHRONIZE). No machine-wide lock is held while waiting.
WinResult<DWORD> WaitForSingleObject(HANDLE handle, DWORD milliseconds);

}  // namespace vx::win
