// The time limit a parent gives its helper child: the helper's default,
// shortened by the caller's deadline so that the parent, which waits the
// limit plus its margin, is done by that deadline.
#pragma once

#include <chrono>
#include <optional>

#include "base/context.h"
#include "base/result.h"

namespace vx::winnet {

// What the parent keeps for itself beyond the child's limit: 250 ms, or
// half of what remains when that is 250 ms or less.
inline constexpr std::chrono::milliseconds kNativeHelperParentMargin{250};

Result<std::chrono::milliseconds> NativeHelperSelfTimeout(const Context& ctx,
                                                          std::chrono::milliseconds default_limit);

// The same for `remaining` time until the deadline (nullopt: none). The
// deadline-exceeded error when 1 ms or less remains or the limit would be
// under 1 ms.
Result<std::chrono::milliseconds> NativeHelperSelfTimeoutFor(
    std::optional<SteadyDuration> remaining, std::chrono::milliseconds default_limit);

}  // namespace vx::winnet
