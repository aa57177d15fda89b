// Before the DHCP server starts: Windows may start SharedAccess again when
// the network changes, so in up to three rounds SharedAccess is stopped
// again and UDP/67 taken back, the bypass router configured, the network
// left to settle, and then proven: SharedAccess stayed away, the port is
// still ours, the router is intact.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "wifi/dhcp/authority.h"

namespace vx::wifi {

using NetworkStep = std::function<Error(const Context& ctx)>;
using NetworkWait = std::function<Error(const Context& ctx, SteadyDuration d)>;

inline constexpr int kStabilizeRounds = 3;
// After the re-stop, and after the configuration.
inline constexpr SteadyDuration kStopSettle = std::chrono::milliseconds(250);
inline constexpr SteadyDuration kConfigureSettle = std::chrono::milliseconds(1800);

// The round loop; every step runs under `ctx`.
Error StabilizeDhcpNetwork(const Context& ctx, const NetworkStep& stop,
                           const NetworkStep& configure, const NetworkStep& barrier,
                           const NetworkWait& wait);

// Sleeps `d` unless the context ends first.
Error WaitDhcpContext(const Context& ctx, SteadyDuration d);

// The barrier of every round: no active sharing (a sharing SharedAccess
// counts as retriggered; an inspection that cannot tell fails the round),
// SharedAccess neither pending nor come back and UDP/67 still this
// process's, then the caller's own barrier.
NetworkStep ComposeDhcpBarrier(DhcpAuthority authority, ActiveSharingCheck has_active_sharing,
                               NetworkStep barrier);

// The rounds on a held authority: its re-stop as the stop, the composed
// barrier, and real waits.
Error StabilizeDhcpNetworkOn(const Context& ctx, const DhcpAuthority& authority,
                             const ActiveSharingCheck& has_active_sharing,
                             const NetworkStep& configure, const NetworkStep& barrier);

}  // namespace vx::wifi
