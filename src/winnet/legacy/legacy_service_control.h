// The few Service Control Manager steps the legacy preflight and the
// hosted-network query take: read a service's state, start it once, wait
// for it to run. Each call binds the manager afresh and closes both
// handles on every path; nothing here stops or reconfigures a service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

inline constexpr std::string_view kWlanServiceName = "WlanSvc";

// SERVICE_STATUS_PROCESS.dwCurrentState: 1 stopped, 2 start pending, 3 stop
// pending, 4 running, and whatever else Windows reports.
Result<std::uint32_t> QueryServiceState(std::string_view service_name);
// One StartServiceW with no arguments.
Error StartServiceOnce(std::string_view service_name);

struct ServiceWait {
  std::uint32_t last_state = 0;  // 0 when no query answered
  Error error;
};
// Queries at once and then every `poll` until the service runs. Ends with
// the query's error, with "<name> returned to stopped" when it stops, or
// with the context's error when `ctx` ends first.
ServiceWait WaitServiceRunning(const Context& ctx, std::string_view service_name,
                               SteadyDuration poll);

// A child of `parent` bounded to `timeout`, and the canceller that ends it.
std::pair<Context, Canceller> BoundedContext(const Context& parent, SteadyDuration timeout);

}  // namespace vx::winnet
