// Host errno values as the Windows errors a file call would report.
#pragma once

#include "win/types.h"

namespace vx::win::sim {

DWORD WinErrorFromErrno(int err);

}  // namespace vx::win::sim
