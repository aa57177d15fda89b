// Proofs that change nothing: the bypass router in force (both adapters up,
// 192.168.137.1/24 once and on the hotspot, the 192.168.137.0/24 route only
// there, forwarding on both, the TUN at metric 1), and the best route to an
// IPv4 destination leaving through the TUN.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "winnet/bypass/bypass_verification.h"

namespace vx::winnet {

struct BypassVerificationRun {
  BypassVerification flags;
  Error error;  // the probes' errors joined in order; a done context's added
};
BypassVerificationRun VerifyBypassRouterNative(const Context& ctx, std::uint32_t hotspot_index,
                                               std::uint32_t tun_index);

// 192.168.137.1 exactly once among every IPv4 address of the machine, and
// that one on the hotspot with prefix length 24.
Result<bool> VerifyBypassGatewayAddressNative(const Context& ctx, std::uint32_t hotspot_index);
// At least one 192.168.137.0/24 route, every one on the hotspot.
Result<bool> VerifyBypassHotspotRouteNative(const Context& ctx, std::uint32_t hotspot_index);

// The first seven flags, or "VerifyBypassRouter(hs=H tun=T): VXERR ...
// (err=<collected>|native invariant mismatch)".
Error VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                std::uint32_t tun_index);

struct DestinationRouteProof {
  bool tun_up = false;
  std::int64_t actual_index = -1;  // -1 when no route was obtained
  bool next_hop_present = false;   // the best route's next hop is AF_INET (0.0.0.0 too)
  Error error;
};
DestinationRouteProof VerifyDestinationRouteNative(const Context& ctx,
                                                   std::string_view ipv4_destination,
                                                   std::uint32_t tun_index);

// A literal IPv4 destination (no ":"), a TUN index; then the proof, or
// "VerifyDestinationRoute(tun=T): VXERR destination_route expected=T
// actual=A next_hop_present=True|False (err=...)".
Error VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                    std::uint32_t tun_index);

}  // namespace vx::winnet
