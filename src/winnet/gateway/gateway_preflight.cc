/*
 * Holds the address and adapter name rules of gateway mode and checks a finished snapshot against
 * them. Addresses are reduced from IPv4-mapped to plain IPv4 before they are judged, and prefixes
 * are worked out on 32-bit values. Validate parses the snapshot's text fields again and applies
 * the same rules, going from missing fields to addresses, network, interface kind and profile.
 */
#include "winnet/gateway/gateway_preflight.h"

#include <array>
#include <optional>

#include "base/text.h"

namespace vx::winnet {
namespace {

std::uint32_t V4Value(const IpAddress& address) {
  auto b = address.As4();
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

IpAddress V4Of(std::uint32_t v) {
  return IpAddress::V4(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                       static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

std::optional<IpAddress> ParseUnmapped(std::string_view text) {
  auto address = IpAddress::Parse(TrimSpace(text));
  if (!address) return std::nullopt;
  return address->Unmap();
}

// The bounds also protect the shift in GatewayPrivateIPv4PrefixSupported: a length of 0 would
// shift a 32-bit value by 32, which is undefined.
bool ValidPrefixLength(int prefix_length) { return prefix_length >= 1 && prefix_length <= 30; }

// Matched as substrings of lowercased text, so entries must be lowercase, and a word inside a
// longer one refuses the adapter too.
constexpr std::array<std::string_view, 14> kRefusedIdentityWords = {
    "virtual", "vpn",       "wintun", "wireguard",  "tap-windows",    "tunnel",       "loopback",
    "hyper-v", "vethernet", "vmware", "virtualbox", "hosted network", "wi-fi direct", "wifi direct",
};

}  // namespace

bool GatewayPrivateIPv4(const IpAddress& address) {
  IpAddress a = address.Unmap();
  if (!a.Is4()) return false;
  auto b = a.As4();
  // The mask keeps the high four bits of the second octet: 172.31 gives 16 and is private, 172.32
  // gives 32 and is not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

bool GatewayPrivateIPv4PrefixSupported(const IpAddress& address, int prefix_length) {
  IpAddress a = address.Unmap();
  if (!a.Is4() || !ValidPrefixLength(prefix_length)) return false;
  std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix_length);
  std::uint32_t network = V4Value(a) & mask;
  std::uint32_t last = network | ~mask;
  return GatewayPrivateIPv4(V4Of(network)) && GatewayPrivateIPv4(V4Of(last));
}

bool GatewayPhysicalAdapterIdentityAllowed(std::string_view text) {
  std::string lower = ToLowerAscii(TrimSpace(text));
  if (lower.empty()) return false;
  for (std::string_view word : kRefusedIdentityWords) {
    if (lower.find(word) != std::string::npos) return false;
  }
  return true;
}

Error GatewayPreflight::Validate() const {
  if (physical_if_index == 0 || physical_guid.empty() || local_ipv4.empty() ||
      default_gateway.empty() || dns.empty() || !ValidPrefixLength(prefix_length)) {
    return MakeError("invalid gateway preflight");
  }
  auto local = ParseUnmapped(local_ipv4);
  auto gateway = ParseUnmapped(default_gateway);
  auto dns_server = ParseUnmapped(dns);
  if (!local || !gateway || !dns_server) return MakeError("invalid gateway preflight addresses");
  // The gateway must be a different address from the PC's, inside the PC's own prefix. The DNS
  // server is compared in its parsed form, so spaces around it do not matter.
  bool network_ok = GatewayPrivateIPv4PrefixSupported(*local, prefix_length) && gateway->Is4() &&
                    GatewayPrivateIPv4(*gateway) && *gateway != *local &&
                    IpPrefix(*local, prefix_length).Masked().Contains(*gateway) &&
                    dns_server->Is4() && dns_server->ToString() == kGatewayDNS;
  if (!network_ok) return MakeError("invalid gateway preflight network");
  std::string kind = ToLowerAscii(TrimSpace(interface_kind));
  if (kind != "wifi" && kind != "ethernet") return MakeError("invalid gateway preflight interface");
  std::string profile = ToLowerAscii(TrimSpace(network_profile));
  // "domain" is a category the profile reader can return, but it is refused here.
  if (profile != "public" && profile != "private") {
    return MakeError("invalid gateway preflight network profile");
  }
  return {};
}

}  // namespace vx::winnet
