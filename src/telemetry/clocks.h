// The clocks the reporter reads: wall time stamps events, steady time
// measures durations.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"

namespace vx::telemetry {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using SteadyNow = std::function<SteadyTime()>;

}  // namespace vx::telemetry
