// The bypass router's fixed addressing: the hotspot is the gateway
// 192.168.137.1 of the on-link network 192.168.137.0/24.
#pragma once

#include <array>
#include <cstdint>

namespace vx::winnet {

inline constexpr std::array<std::uint8_t, 4> kBypassGatewayAddress = {192, 168, 137, 1};
inline constexpr std::array<std::uint8_t, 4> kBypassHotspotNetwork = {192, 168, 137, 0};
inline constexpr std::uint8_t kBypassPrefixLength = 24;

}  // namespace vx::winnet
