// The bypass router's teardown on the manager: the native undo steps, the
// saved-router flag cleared, IPEnableRouter written back as journaled and
// read back, and only then the journal moved on (or removed).
#include "base/strcat.h"
#include "winnet/bypass/bypass_teardown.h"
#include "winnet/ipv4/ip_enable_router.h"
#include "winnet/manager.h"

namespace vx::winnet {

Error WinManager::DisableBypassRouter(std::uint32_t hotspot_index, std::uint32_t tun_index) {
  LoadedBypassJournal loaded = LoadBypassJournal();
  if (loaded.error) return loaded.error;
  if (!loaded.journal) return {};
  if (loaded.journal->hotspot_if_index != hotspot_index ||
      loaded.journal->tun_if_index != tun_index) {
    return MakeError("bypass teardown indices 与 journal 不一致");
  }
  // Its own bound: a caller's deadline or cancellation must not cut an
  // undo short.
  auto [ctx, cancel] = WithTimeout(Context::Background(), options_.bypass_timings.teardown_limit);
  return DisableBypassRouterJournal(ctx, loaded.journal);
}

Error WinManager::DisableBypassRouterJournal(const Context& ctx,
                                             const std::optional<BypassJournal>& journal) {
  if (!journal) return MakeError("bypass teardown journal 缺失");
  const BypassJournal& j = *journal;
  if (j.stage == kBypassStageTunCleanupPending) return {};
  std::vector<Error> collected;
  collected.push_back(
      Wrap(TeardownBypassRouterNative(ctx, j, options_.helper_timings), "旁路接口 teardown"));
  {
    std::lock_guard lock(mu_);
    ip_router_saved_ = false;
    ip_router_old_ = 0;
  }
  if (Error err = SetIPEnableRouter(j.ip_enable_router_old)) {
    collected.push_back(Wrap(err, StrCat("restore IPEnableRouter(", j.ip_enable_router_old, ")")));
  } else {
    IPEnableRouterReading back = ReadIPEnableRouter();
    if (!back.present || back.value != j.ip_enable_router_old) {
      collected.push_back(
          MakeError(StrCat("verify IPEnableRouter restore: want=", j.ip_enable_router_old,
                           " got=", back.value, " ok=", back.present)));
    }
  }
  Error failed = Join(std::move(collected));
  if (failed) return failed;
  if (j.version == kBypassJournalVersion) {
    BypassJournal pending = j;
    pending.stage = std::string(kBypassStageTunCleanupPending);
    return ReplaceBypassJournal(pending);
  }
  return RemoveBypassJournal();
}

}  // namespace vx::winnet
