// Files and folders removed by Windows at its next start.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::setup {

// Lists `path` for deletion at the next start of Windows (a folder goes
// only if it is empty by then).
Error ScheduleDeleteOnReboot(std::string_view path);

}  // namespace vx::setup
