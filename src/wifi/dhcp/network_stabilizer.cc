/*
 * Repeats stop, configure and barrier, with a pause after each of the first two, until one round
 * gets through. A failed configure or barrier is remembered and leads to the next round, while a
 * failed stop, a failed wait or an ended context returns at once. StabilizeDhcpNetworkOn fills in
 * the stop and the barrier from the authority.
 */
#include "wifi/dhcp/network_stabilizer.h"

#include "base/strcat.h"
#include "base/ticker.h"

namespace vx::wifi {

Error StabilizeDhcpNetwork(const Context& ctx, const NetworkStep& stop,
                           const NetworkStep& configure, const NetworkStep& barrier,
                           const NetworkWait& wait) {
  Error remembered;  // the previous round's failure
  // Three rounds that each reach the barrier spend 3 × (250 + 1800) = 6150 ms in the pauses alone,
  // so the context's time limit has to leave room for more than that.
  for (int round = 1; round <= kStabilizeRounds; ++round) {
    if (ctx.Done()) return Join({remembered, Wrap(ctx.Err(), "DHCP 网络收敛超过总时限")});
    if (Error err = stop(ctx)) return Wrap(err, StrCat("第", round, "轮重新停止 SharedAccess"));
    if (Error err = wait(ctx, kStopSettle)) return Join({remembered, err});
    if (Error err = configure(ctx)) {
      // Only the latest failure is kept: if configure fails in round 1 and the barrier in round 2,
      // a timeout in round 3 is reported together with the barrier's failure.
      remembered = Wrap(err, StrCat("第", round, "轮配置旁路数据面"));
      continue;
    }
    if (Error err = wait(ctx, kConfigureSettle)) return Join({remembered, err});
    if (Error err = barrier(ctx)) {
      remembered = Wrap(err, StrCat("第", round, "轮最终 barrier"));
      continue;
    }
    return {};
  }
  return Join({remembered, MakeError(StrCat("DHCP 网络在 ", kStabilizeRounds,
                                            " 轮 stop→重配→barrier 后仍不稳定"))});
}

Error WaitDhcpContext(const Context& ctx, SteadyDuration d) {
  if (Error err = SleepFor(ctx, d)) return Wrap(err, "DHCP 网络收敛等待超时");
  return {};
}

NetworkStep ComposeDhcpBarrier(DhcpAuthority authority, ActiveSharingCheck has_active_sharing,
                               NetworkStep barrier) {
  // The closure owns its copies, so the step can be kept after the arguments are gone.
  return [authority = std::move(authority), has_active_sharing = std::move(has_active_sharing),
          barrier = std::move(barrier)](const Context& ctx) -> Error {
    // Fails closed: an inspection that cannot tell proves nothing, and the
    // next round stops SharedAccess again.
    auto sharing = has_active_sharing(ctx);
    if (!sharing.ok()) return Wrap(sharing.error(), "检查 Windows 网络共享失败");
    if (*sharing) {
      return WrapText(ErrSharedAccessRetriggered(),
                      StrCat(ErrSharedAccessRetriggered().text(), "：检测到活动 Windows 网络共享"));
    }
    if (Error err = authority.CheckReservedNonPending()) return err;
    return barrier(ctx);
  };
}

Error StabilizeDhcpNetworkOn(const Context& ctx, const DhcpAuthority& authority,
                             const ActiveSharingCheck& has_active_sharing,
                             const NetworkStep& configure, const NetworkStep& barrier) {
  return StabilizeDhcpNetwork(
      ctx, [authority](const Context& c) { return authority.ReassertStoppedContext(c); }, configure,
      ComposeDhcpBarrier(authority, has_active_sharing, barrier), WaitDhcpContext);
}

}  // namespace vx::wifi
