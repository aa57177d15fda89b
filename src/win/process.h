// The calling process itself.
#pragma once

#include "win/types.h"

namespace vx::win {

DWORD GetCurrentProcessId();

}  // namespace vx::win
