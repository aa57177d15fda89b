// Ending every process of one program file name.
#pragma once

#include <string_view>

#include "base/error.h"
#include "win/types.h"

namespace vx::setup {

// How long each process ended is waited for.
inline constexpr win::DWORD kTerminateWaitMs = 10'000;

// Ends every process whose executable is named `exe_name` (without regard
// to case), this process excepted, and waits for each to go. A process
// that has already gone is skipped; whatever else fails is recorded and
// the walk goes on. All recorded failures, joined in order.
Error TerminateProcessesByName(std::string_view exe_name, win::DWORD wait_ms = kTerminateWaitMs);

}  // namespace vx::setup
