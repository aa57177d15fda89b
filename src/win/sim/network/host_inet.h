// The host's address text codec, kept apart: the host's socket headers
// define AF_INET and friends as macros, which would clash with the Windows
// constants (AF_INET6 differs).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vx::win::sim {

std::optional<std::array<std::uint8_t, 4>> HostParseIpv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> HostParseIpv6(std::string_view text);
std::string HostIpv4Text(const std::array<std::uint8_t, 4>& bytes);
std::string HostIpv6Text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace vx::win::sim
