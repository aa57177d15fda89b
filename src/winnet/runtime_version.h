// The operating-system gate of the network control: Windows 10 1809 or
// newer.
#pragma once

#include "base/error.h"

namespace vx::winnet {

inline constexpr unsigned kMinimumWindows10Build = 17763;

// Nothing when the true version (not the one compatibility shims report)
// is new enough; else "Windows 10 1809 (build 17763) or newer is required".
// A version that cannot be read counts as too old.
Error ValidateNativeNetworkRuntime();

}  // namespace vx::winnet
