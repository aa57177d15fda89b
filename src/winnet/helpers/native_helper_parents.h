// The parent side of the native helpers: each function runs its helper in
// a child process (Isolated) and turns the reply into what its caller
// expects. Calls take no lock and may overlap; each has its own child and
// job. The context bounds the child's time limit and the wait for it.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "winnet/firewall/firewall_rule_state.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/helpers/native_helper_replies.h"
#include "winnet/tun/tun_cleanup_authority.h"

namespace vx::winnet {

// Whether some connection shares its Internet connection (ics-inspect).
// Not active on every failure.
Result<bool> HasActiveSharingNativeIsolated(const Context& ctx,
                                            const NativeHelperTimings& timings = {});

// "ensure", "remove" or "inspect" on the DHCP firewall rule (firewall).
// Neither present nor exact after a time-out or the end of the context.
FirewallRuleState RunNativeFirewallHelper(const Context& ctx, std::string_view action,
                                          const NativeHelperTimings& timings = {});

// The hotspot's TCP/IPv6 binding restored from the bypass journal.
Error RestoreLegacyBypassIPv6Isolated(const Context& ctx, const NativeHelperTimings& timings = {});

// One run of the tun-cleanup helper for `authority`. Removed 0 after a
// time-out or the end of the context.
TunCleanupRun RunNativeTunCleanupHelper(const Context& ctx, const TunCleanupAuthority& authority,
                                        const NativeHelperTimings& timings = {});

// Up to two runs, one right after the other; the removed counts add up.
// The first run without error ends it; after a failed run the end of the
// context does. When every run failed, one error joins theirs.
TunCleanupRun CleanupTunDevicesNativeIsolated(const Context& ctx,
                                              const TunCleanupAuthority& authority,
                                              const NativeHelperTimings& timings = {});

}  // namespace vx::winnet
