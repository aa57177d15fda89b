/*
 * Walks every network connection inside one sharing session and reports whether sharing is enabled
 * on at least one. Each step is announced before it runs, and the context is checked before each
 * connection.
 */
#include "winnet/sharing/active_sharing.h"

#include "winnet/sharing/hnet_share_session.h"

namespace vx::winnet {

Result<bool> HasActiveSharingNativeObserved(const Context& ctx, const PhaseSetter& observe) {
  if (ctx.Done()) return ctx.Err();
  bool active = false;
  Error err = WithHNetShareObserved(observe, [&](win::INetSharingManager* manager) {
    return EachConnectionObserved(observe, manager, [&](win::IUnknown* element) -> Error {
      if (ctx.Done()) return ctx.Err();
      if (observe) observe("sharing_config");
      auto config = SharingConfigPtr(manager, element);
      if (!config.ok()) return WrapHNetSharePhase("sharing_config", config.error());
      if (observe) observe("sharing_enabled");
      auto enabled = CfgSharingEnabled(config->get());
      if (!enabled.ok()) return WrapHNetSharePhase("sharing_enabled", enabled.error());
      // Every connection is visited, also after one that shares.
      active = active || *enabled;
      return {};
    });
  });
  // An error outweighs a positive answer: if the second connection fails, sharing already found on
  // the first is not reported.
  if (err) return err;
  return active;
}

}  // namespace vx::winnet
