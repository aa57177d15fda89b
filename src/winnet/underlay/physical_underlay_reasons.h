// Why a candidate route was not taken as the physical underlay: the closed
// set telemetry counts by name.
#pragma once

#include <array>
#include <string_view>

namespace vx::winnet {

// Names each reject reason as a fixed string that serves as the key of the rejection counts. The
// selection loop assigns the first two itself; ValidatePhysicalUnderlayCandidate returns the other
// eleven. None may be empty, because an empty result from the validator means the candidate was
// accepted.
inline constexpr std::string_view kUnderlayRouteNotMatching = "route_not_matching";
inline constexpr std::string_view kUnderlayInterfaceMissing = "interface_missing";
inline constexpr std::string_view kUnderlayIdentityUnproven = "identity_unproven";
inline constexpr std::string_view kUnderlayInterfaceDown = "interface_down";
inline constexpr std::string_view kUnderlayLoopback = "loopback";
inline constexpr std::string_view kUnderlayVpnInterface = "vpn_interface";
inline constexpr std::string_view kUnderlayVirtualInterface = "virtual_interface";
inline constexpr std::string_view kUnderlayInterfaceTypeUnsupported = "interface_type_unsupported";
inline constexpr std::string_view kUnderlayHardwareUnproven = "hardware_unproven";
inline constexpr std::string_view kUnderlayAddressFamilyMismatch = "address_family_mismatch";
// The interface lists gateways, but the next hop is neither one of them nor on-link.
inline constexpr std::string_view kUnderlayGatewayMismatch = "gateway_mismatch";
// The same failure on an interface that lists no gateway at all.
inline constexpr std::string_view kUnderlayGatewayUnavailable = "gateway_unavailable";
inline constexpr std::string_view kUnderlayOnLinkUnproven = "on_link_unproven";

// The list is kept by hand: a new reason must be added here and the size raised with it, as a size
// too large leaves empty entries.
inline constexpr std::array<std::string_view, 13> kPhysicalUnderlayRejectReasons = {
    kUnderlayRouteNotMatching, kUnderlayInterfaceMissing,
    kUnderlayIdentityUnproven, kUnderlayInterfaceDown,
    kUnderlayLoopback,         kUnderlayVpnInterface,
    kUnderlayVirtualInterface, kUnderlayInterfaceTypeUnsupported,
    kUnderlayHardwareUnproven, kUnderlayAddressFamilyMismatch,
    kUnderlayGatewayMismatch,  kUnderlayGatewayUnavailable,
    kUnderlayOnLinkUnproven,
};

}  // namespace vx::winnet
