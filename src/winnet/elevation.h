// Whether this process runs with an elevated token.
#pragma once

#include "base/result.h"

namespace vx::winnet {

// A token that cannot be opened is "OpenProcessToken: <cause>"; one whose
// elevation cannot be read counts as not elevated.
Result<bool> IsElevated();

}  // namespace vx::winnet
