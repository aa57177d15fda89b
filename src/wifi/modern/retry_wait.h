// The wait before the one more try of a Mobile Hotspot attempt.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx::wifi {

// Waits `delay` or until `ctx` ends, whichever comes first; the context's
// error when it ended. A delay of zero or less only reports the context.
Error WaitModernRetry(const Context& ctx, SteadyDuration delay);

}  // namespace vx::wifi
