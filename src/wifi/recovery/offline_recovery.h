// Offline recovery: what a killed or crashed run left on the machine,
// replayed from the journals written before each change and undone as
// far as they prove it the program's own. It holds no controller state,
// so the installer's recovery mode runs it in a process of its own.
//
//   if (Error err = wifi::RecoverOffline()) ...;   // nothing left, or why
//
// The steps, in order: the Mobile Hotspot journal, the gateway router, the
// gateway route pins and the owned legacy runtime (a failure of any of
// these ends the recovery), then the stale TUN adapters and the
// SharedAccess restore, which both run and whose failures are joined.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "wifi/controller/options.h"
#include "winnet/manager.h"

namespace vx::wifi {

inline constexpr std::string_view kRecoveryStepModernJournal = "modern_journal";
inline constexpr std::string_view kRecoveryStepGatewayRouter = "gateway_router";
inline constexpr std::string_view kRecoveryStepGatewayPins = "gateway_pins";
inline constexpr std::string_view kRecoveryStepOwnedRuntime = "platform_owned_runtime";
inline constexpr std::string_view kRecoveryStepStaleTun = "platform_stale_tun";
inline constexpr std::string_view kRecoveryStepDhcpAuthority = "platform_dhcp_authority";

// The TUN adapters' name prefix the recovery and the reset clean up.
inline constexpr std::string_view kRecoveryTunMarker = "vudud";

// What the recovery runs on; each absent one is the production operation.
struct OfflineRecoveryEnv {
  // The fresh network manager of the gateway and platform steps (its
  // gateway side found by a cast); absent: winnet::New().
  std::function<std::shared_ptr<winnet::Manager>()> new_manager;
};

// `observe` (may be empty) is called after each step that ran with its
// name and its own error, or none for success.
Error RecoverOfflineWithObserver(const RecoveryStepObserver& observe,
                                 const OfflineRecoveryEnv& env = {});
Error RecoverOffline();

// The last three steps on `m`.
Error RecoverOfflinePlatform(winnet::Manager& m, const RecoveryStepObserver& observe);

}  // namespace vx::wifi
