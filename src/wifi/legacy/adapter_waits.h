// The legacy attempt's waits for an adapter to show up: any adapter whose
// name holds a text, or exactly one that is also up.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "winnet/adapter.h"
#include "winnet/manager.h"

namespace vx::wifi {

inline constexpr std::string_view kMatchingAdapterNotUp = "匹配网卡尚未 Up";
inline constexpr std::string_view kSeveralMatchingAdaptersUp = "存在多个 Up 的匹配网卡";

// Up to `tries` lookups by name part (up or not), `delay` after each
// failed one; an ended context returns its error at once, else the last
// lookup error.
Result<winnet::Adapter> FindAdapterRetryContext(const Context& ctx, winnet::Manager& m,
                                                std::string_view name_part, int tries,
                                                SteadyDuration delay);

using AdapterListObserver = std::function<void(const std::vector<winnet::Adapter>& adapters)>;

// Up to `tries` listings, each given to `observe` first; the one up
// adapter whose "friendly name description" holds the name part (case
// ignored) is returned; none up or several up fail the try.
Result<winnet::Adapter> FindUpAdapterRetryContextObserved(const Context& ctx, winnet::Manager& m,
                                                          std::string_view name_part, int tries,
                                                          SteadyDuration delay,
                                                          const AdapterListObserver& observe);

}  // namespace vx::wifi
