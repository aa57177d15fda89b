// The engine's own reads of the proxy engine's local API: traffic totals
// and the selector's current member. Plain HTTP to host:port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "engine/options.h"

namespace vx::engine {

// Bodies past this are refused, not read.
inline constexpr size_t kClashMaxBodyBytes = 16 * 1024 * 1024;

// GET "http://" + address + path within `ctx` and `timeout` (a fresh
// client per call). A transport error comes as it is; another status than
// 200 is "clash api <path>: http <status>"; a body past kClashMaxBodyBytes
// "clash api <path>: response exceeds 16777216 bytes".
Result<std::string> ClashGetContext(const Context& ctx, std::string_view address,
                                    std::string_view path,
                                    SteadyDuration timeout = kClashReadTimeout);

struct UpDown {
  int64_t upload = 0;
  int64_t download = 0;
};
// "/connections": "uploadTotal" and "downloadTotal".
Result<UpDown> ClashUpDownContext(const Context& ctx, std::string_view address,
                                  SteadyDuration timeout = kClashReadTimeout);

struct TrafficTotals {
  int64_t total = 0;  // upload + download
  int64_t upload = 0;
  int64_t download = 0;
};
Result<TrafficTotals> ClashTotalUpDownContext(const Context& ctx, std::string_view address,
                                              SteadyDuration timeout = kClashReadTimeout);

// "/proxies/proxy": "now", the tag of the member the selector uses.
Result<std::string> ClashNowContext(const Context& ctx, std::string_view address,
                                    SteadyDuration timeout = kClashReadTimeout);
inline Result<std::string> ClashNow(std::string_view address,
                                    SteadyDuration timeout = kClashReadTimeout) {
  return ClashNowContext(Context(), address, timeout);
}

}  // namespace vx::engine
