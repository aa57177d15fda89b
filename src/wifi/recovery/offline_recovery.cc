/*
 * Undoes an earlier run's leftovers step by step, giving the observer each step's bare error
 * before wrapping it for the caller. RecoverOfflineWithObserver handles the hotspot and gateway
 * state and returns at the first failure; otherwise it passes its manager on to
 * RecoverOfflinePlatform. No progress is kept between calls, so a run that stopped early begins
 * again at the first step.
 */
#include "wifi/recovery/offline_recovery.h"

#include "wifi/dhcp/authority.h"
#include "wifi/modern/offline_recovery.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi {
namespace {

void Report(const RecoveryStepObserver& observe, std::string_view step, const Error& err) {
  if (observe) observe(step, err);
}

}  // namespace

Error RecoverOfflineWithObserver(const RecoveryStepObserver& observe,
                                 const OfflineRecoveryEnv& env) {
  const Error modern = RecoverProductionModernOffline();
  Report(observe, kRecoveryStepModernJournal, modern);
  if (modern) return Wrap(modern, "恢复现代热点状态失败");

  const std::shared_ptr<winnet::Manager> m = env.new_manager ? env.new_manager() : winnet::New();
  auto gateway = std::dynamic_pointer_cast<winnet::GatewayManager>(m);
  // A manager without a gateway side is reported under the router step, the first one that needs
  // it, and ends the run there.
  if (!gateway) {
    const Error missing =
        MakeError("gateway_manager_unavailable", "Windows gateway manager 不可用");
    Report(observe, kRecoveryStepGatewayRouter, missing);
    return Wrap(missing, "恢复非热点模式失败");
  }
  const Error router = gateway->RecoverGatewayRouter();
  Report(observe, kRecoveryStepGatewayRouter, router);
  if (router) return Wrap(router, "恢复非热点转发状态失败");

  const Error pins = RecoverProductionGatewayPinsOffline();
  Report(observe, kRecoveryStepGatewayPins, pins);
  if (pins) return Wrap(pins, "恢复非热点 endpoint pins 失败");

  return RecoverOfflinePlatform(*m, observe);
}

Error RecoverOffline() { return RecoverOfflineWithObserver({}); }

Error RecoverOfflinePlatform(winnet::Manager& m, const RecoveryStepObserver& observe) {
  const Error owned = m.RecoverOwnedRuntimeOnly();
  Report(observe, kRecoveryStepOwnedRuntime, owned);
  if (owned) return Wrap(owned, "恢复本产品 runtime ownership");

  // An adapter whose owner cannot be proven is left alone and reported,
  // but the machine holds nothing of ours there: no failure.
  const Error stale = m.CleanupStaleTun(kRecoveryTunMarker).error;
  Report(observe, kRecoveryStepStaleTun, stale);
  Error stale_kept;
  // ForeignTunCodeOf gives an optional: an error that carries no code compares unequal to
  // kOwnerUnknown and so counts as a failure.
  if (stale && winnet::ForeignTunCodeOf(stale) != winnet::ForeignTunCode::kOwnerUnknown) {
    stale_kept = Wrap(stale, "清理残留 tun");
  }

  // Runs even when stale_kept is set, so a stuck adapter does not hold back the DHCP restore.
  const Error dhcp = RecoverDhcpAuthority();
  Report(observe, kRecoveryStepDhcpAuthority, dhcp);
  return Join({stale_kept, Wrap(dhcp, "恢复 SharedAccess/DHCP")});
}

}  // namespace vx::wifi
