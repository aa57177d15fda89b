// The check for active sharing done inside the ics-inspect helper process: is
// Internet Connection Sharing enabled on any connection.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {

// Reports each step to `observe`; a failure carries its sharing phase
// (WrapHNetSharePhase).
Result<bool> HasActiveSharingNativeObserved(const Context& ctx, const PhaseSetter& observe);

}  // namespace vx::winnet
