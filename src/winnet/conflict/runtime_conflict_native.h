// The conflict probe's six Windows operations, and the probe over them.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "winnet/conflict/runtime_conflict_probe.h"
#include "winnet/helpers/native_helper_process.h"

namespace vx::winnet {

// SharedAccess stopped or running; any other state unknown. The query's
// error comes back unchanged.
Result<RuntimeConflictServiceState> QuerySharedAccessStateNative(const Context& ctx);
// Up adapters whose friendly name, a space and the description contain
// "hosted network" without regard to case.
Result<int> CountHostedNetworkAdaptersNative(const Context& ctx);
// Unicast addresses 192.168.137.1 (or ::ffff:192.168.137.1) on any adapter.
Result<int> CountLegacyGatewayAddressesNative(const Context& ctx);
// 1 when the firewall helper's inspection finds "vx-dhcp", else 0.
Result<int> CountVXDHCPFirewallRulesNative(const Context& ctx,
                                           const NativeHelperTimings& timings = {});

// The six operations of this machine; the helper children they start get
// `timings`.
RuntimeConflictNativeProbes WindowsRuntimeConflictProbes(const NativeHelperTimings& timings = {});

}  // namespace vx::winnet
