/*
 * Picks the program's TUN adapters out of the manager's list, with one name test behind both
 * searches. The search after the start polls until exactly one usable match is left, while the
 * preflight lists once and refuses on the first match.
 */
#include "wifi/attempt/tun_match.h"

#include "base/strcat.h"
#include "base/text.h"

namespace vx::wifi {

bool TunNameMatches(const winnet::Adapter& adapter, std::string_view prefix) {
  // The prefix may stand anywhere in the joined text, and an empty one matches every adapter.
  const std::string name = ToLowerAscii(StrCat(adapter.friendly_name, " ", adapter.description));
  return name.find(ToLowerAscii(prefix)) != std::string::npos;
}

std::optional<winnet::Adapter> FirstMatchingTun(const std::vector<winnet::Adapter>& adapters,
                                                std::string_view prefix) {
  for (const winnet::Adapter& a : adapters) {
    if (TunNameMatches(a, prefix)) return a;
  }
  return std::nullopt;
}

Result<winnet::Adapter> FindUniqueUpAdapterRetryContext(const Context& ctx, winnet::Manager& m,
                                                        std::string_view prefix, int tries,
                                                        SteadyDuration wait) {
  const std::string_view wanted = TrimSpace(prefix);
  // This is the answer when `tries` is zero or less and the loop never runs.
  Error last = MakeError("tun_not_up", "匹配 TUN 尚未 Up");
  for (int i = 0; i < tries; ++i) {
    Result<std::vector<winnet::Adapter>> adapters = m.ListAdapters();
    if (!adapters.ok()) {
      last = adapters.error();
    } else {
      std::vector<winnet::Adapter> up;
      for (const winnet::Adapter& a : *adapters) {
        // Adapters that are down or have no GUID do not count as rivals: of two matches with one
        // down, the other is returned.
        if (a.up && !a.guid.empty() && TunNameMatches(a, wanted)) up.push_back(a);
      }
      if (up.size() == 1) return up.front();
      last = up.empty()
                 ? MakeError("tun_not_up", "匹配 TUN 尚未 Up")
                 : MakeError("tun_ambiguous", StrCat("存在多个 Up 的 TUN 匹配（", up.size(), "）"));
    }
    // The wait follows the last try too, so 3 tries at 500 ms take about 1.5 s to fail.
    if (ctx.Wait(wait)) return ctx.Err();
  }
  return last;
}

Error EnsureNoMatchingTUN(const Context& ctx, winnet::Manager& m, std::string_view prefix) {
  if (ctx.Done()) return ctx.Err();
  Result<std::vector<winnet::Adapter>> adapters = m.ListAdapters();
  if (!adapters.ok()) return Wrap(adapters.error(), "TUN preflight adapter inventory");
  if (std::optional<winnet::Adapter> found = FirstMatchingTun(*adapters, prefix)) {
    return MakeError("tun_preflight_residue", StrCat("TUN preflight 发现残留/外部匹配网卡 ", prefix,
                                                     "（ifindex=", found->index, "）"));
  }
  return {};
}

}  // namespace vx::wifi
