/*
 * Converts IPv4 and IPv6 addresses between text and raw network-order bytes with the host's
 * inet_pton and inet_ntop. The interface passes only standard types, so callers need none of the
 * host's socket headers.
 */
#include "win/sim/network/host_inet.h"

#include <arpa/inet.h>

namespace vx::win::sim {

std::optional<std::array<std::uint8_t, 4>> HostParseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  // Only 1 means success; malformed text gives 0.
  if (::inet_pton(AF_INET, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> HostParseIpv6(std::string_view text) {
  std::array<std::uint8_t, 16> out{};
  std::string s(text);
  if (::inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::string HostIpv4Text(const std::array<std::uint8_t, 4>& bytes) {
  // INET_ADDRSTRLEN already counts the terminating zero.
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, bytes.data(), buf, sizeof buf) ? buf : "";
}

std::string HostIpv6Text(const std::array<std::uint8_t, 16>& bytes) {
  char buf[INET6_ADDRSTRLEN];
  return ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf) ? buf : "";
}

}  // namespace vx::win::sim
