// The SharedAccess service steps of the DHCP port authority: its state
// read once, waited on until stable, and brought to stopped or running.
// Each step binds the Service Control Manager afresh and closes both
// handles before it returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "wifi/dhcp/authority_limits.h"

namespace vx::wifi {

inline constexpr std::string_view kSharedAccessName = "SharedAccess";

// Windows' service states: 1 stopped, 2 start pending, 3 stop pending,
// 4 running, 5 continue pending, 6 pause pending, 7 paused.
using ServiceState = std::uint32_t;

// One query, whatever the state.
Result<ServiceState> SharedAccessCurrentState();
// Queries every `poll` until the state is stopped, running or paused, or
// the context ends.
Result<ServiceState> WaitSharedAccessStableContext(const Context& ctx, SteadyDuration poll);
// The same within a fresh `limits.service_step`.
Result<ServiceState> SharedAccessStableState(const AuthorityLimits& limits);

// Brings SharedAccess to `target` (stopped or running) from the stable
// state it settles in, under `ctx`: a stop only from running, a start only
// from stopped.
Error EnsureSharedAccessStateContext(const Context& ctx, ServiceState target, SteadyDuration poll);
// The same within a fresh `limits.service_step`, tied to no caller.
Error EnsureSharedAccessState(ServiceState target, const AuthorityLimits& limits);

}  // namespace vx::wifi
