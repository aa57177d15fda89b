/*
 * Builds the list of named resets and runs it. ProductionResetSteps only binds the work; nothing
 * is touched until RunResetSteps calls each step, which reports the bare error and collects a
 * named one.
 */
#include "wifi/recovery/recovery_reset.h"

#include "wifi/dhcp/authority.h"
#include "wifi/modern/offline_recovery.h"
#include "wifi/recovery/offline_recovery.h"
#include "winnet/journals/journal_force_remove.h"
#include "winnet/ownership/runtime_residue.h"

namespace vx::wifi {

std::vector<OfflineRecoveryResetStep> ProductionResetSteps(std::shared_ptr<winnet::Manager> m) {
  // The shared pointer is captured by value, so the steps keep the manager alive. Null is checked
  // when a step runs, not when the list is built, so the other steps still get their turn.
  auto with_manager = [m](std::function<Error(winnet::Manager&)> body) {
    return [m, body = std::move(body)]() -> Error {
      if (!m) return MakeError("network_manager_unavailable", "Windows network manager 不可用");
      return body(*m);
    };
  };
  return {
      {"vudud_stale_tun", with_manager([](winnet::Manager& n) {
         return n.CleanupStaleTun(kRecoveryTunMarker).error;
       })},
      {"modern-hotspot-v2.json", ResetProductionModernJournal},
      {"gateway-route-pins-v1.json", ResetProductionGatewayPinsJournal},
      {"gateway-router-state.json", winnet::ForceRemoveGatewayRouterJournal},
      {"runtime-ownership.json", with_manager([](winnet::Manager& n) {
         // Stopped before the ownership record is cleared. A failed stop does not prevent the
         // clearing; both errors come back as one step's failure.
         const Error stopped = winnet::StopHotspotLeftStarting();
         return Join({stopped, n.ClearRuntimeOwnership()});
       })},
      {"bypass-router-state.json", winnet::ForceRemoveBypassJournal},
      {"sharedaccess-dhcp-authority.json", [] { return ResetDhcpAuthority(); }},
      {"tun-adapter-state.json", winnet::ForceRemoveTunAdapterJournal},
  };
}

Error RunResetSteps(const std::vector<OfflineRecoveryResetStep>& steps,
                    const RecoveryStepObserver& observe) {
  std::vector<Error> failures;
  for (const OfflineRecoveryResetStep& step : steps) {
    const Error err = step.run();
    if (observe) observe(step.name, err);
    if (err) failures.push_back(Wrap(err, step.name));
  }
  return Join(std::move(failures));
}

}  // namespace vx::wifi
