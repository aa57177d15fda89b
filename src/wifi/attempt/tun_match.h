// The program's TUN adapters are told by name: an adapter matches when its
// lower-cased friendly name, a space and its description contain the
// lower-cased TUN name prefix. Up or down does not matter to the match.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "winnet/adapter.h"
#include "winnet/manager.h"

namespace vx::wifi {

bool TunNameMatches(const winnet::Adapter& adapter, std::string_view prefix);

// The first adapter that matches, up or down.
std::optional<winnet::Adapter> FirstMatchingTun(const std::vector<winnet::Adapter>& adapters,
                                                std::string_view prefix);

// The limits of the search for the one Up TUN adapter: 20 tries, 500 ms
// apart (about 10 s in all).
inline constexpr int kFindTunTries = 20;
inline constexpr SteadyDuration kFindTunWait = std::chrono::milliseconds(500);

// Lists the adapters up to `tries` times: exactly one that matches the
// (trimmed) prefix, is up and has a GUID ends the search. After every
// other try it waits `wait` or until `ctx` ends (its error then). The
// last try's finding is the error: "匹配 TUN 尚未 Up", "存在多个 Up 的 TUN
// 匹配（N）" or the listing's error.
Result<winnet::Adapter> FindUniqueUpAdapterRetryContext(const Context& ctx, winnet::Manager& m,
                                                        std::string_view prefix, int tries,
                                                        SteadyDuration wait);

// Refuses while any adapter matches the prefix: "TUN preflight
// 发现残留/外部匹配网卡 <prefix>（ifindex=N）"; a listing error is "TUN
// preflight adapter inventory: ...". A done context gives its error.
Error EnsureNoMatchingTUN(const Context& ctx, winnet::Manager& m, std::string_view prefix);

}  // namespace vx::wifi
