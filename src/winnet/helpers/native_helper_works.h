// What each helper child does once its request is accepted: one work per
// helper, and the load of the TUN cleanup authority that the tun-cleanup
// child proves its request against. A default-made table holds the real
// works.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "winnet/firewall/firewall_rule_direct.h"
#include "winnet/firewall/firewall_rule_state.h"
#include "winnet/helpers/native_helper_phases.h"
#include "winnet/legacy/legacy_ipv6_restore.h"
#include "winnet/sharing/active_sharing.h"
#include "winnet/tun/tun_cleanup_authority.h"
#include "winnet/tun/tun_device_removal.h"
#include "winnet/tun/tun_ownership.h"

namespace vx::winnet {

struct NativeHelperWorks {
  std::function<Result<TunCleanupAuthority>()> load_tun_cleanup_authority = LoadTunCleanupAuthority;
  // Marker, owned GUID in normal form, phase setter.
  std::function<TunDeviceRemoval(std::string_view, std::string_view, const PhaseSetter&)>
      cleanup_tun_devices = CleanupTunDevicesSetupAPI;
  std::function<Result<bool>(const Context&, const PhaseSetter&)> inspect_sharing =
      HasActiveSharingNativeObserved;
  // Context, action, phase setter.
  std::function<FirewallRuleState(const Context&, std::string_view, const PhaseSetter&)>
      firewall_action = RunFirewallHelperActionDirect;
  std::function<Error(const PhaseSetter&)> restore_legacy_ipv6 = [](const PhaseSetter& set_phase) {
    return RestoreLegacyBypassIPv6Direct(set_phase);
  };
};

// The works RunNativeHelper runs: the default table unless a test binary
// installed its own (native_helper_testing.h).
const NativeHelperWorks& InstalledNativeHelperWorks();

}  // namespace vx::winnet
