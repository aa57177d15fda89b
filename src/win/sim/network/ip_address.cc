/*
 * Turns addresses and prefixes into text and back, and does the bit arithmetic on them.
 * AddressBytes and MakeAddress are the bridge between the socket address union and plain bytes;
 * comparison, masking and the last address are built on them, so one loop serves both families. A
 * family other than IPv4 or IPv6 has zero bits and an empty byte span, which the functions here
 * accept without reading either address field.
 */
#include "win/sim/network/ip_address.h"

#include <algorithm>
#include <charconv>

#include "win/sim/network/host_inet.h"

namespace vx::win::sim {

std::optional<SOCKADDR_INET> ParseIp(std::string_view text) {
  if (auto v4 = HostParseIpv4(text)) return MakeAddress(AF_INET, *v4);
  if (auto v6 = HostParseIpv6(text)) return MakeAddress(AF_INET6, *v6);
  return std::nullopt;
}

std::string IpText(const SOCKADDR_INET& address) {
  if (address.si_family == AF_INET) return HostIpv4Text(address.sin_addr);
  if (address.si_family == AF_INET6) return HostIpv6Text(address.sin6_addr);
  return {};
}

std::optional<IP_ADDRESS_PREFIX> ParsePrefix(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The address may be empty here; it is checked below together with the length.
  auto address = ParseIp(text.substr(0, slash));
  std::string_view digits = text.substr(slash + 1);
  unsigned length = 0;
  // Parsing into an unsigned takes no sign or leading space, so "/-1" and "/ 8" fail. The end
  // check refuses trailing text such as "/24x".
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (!address || digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      length > static_cast<unsigned>(AddressBits(address->si_family))) {
    return std::nullopt;
  }
  return IP_ADDRESS_PREFIX{.Prefix = *address, .PrefixLength = static_cast<std::uint8_t>(length)};
}

std::string PrefixText(const IP_ADDRESS_PREFIX& prefix) {
  return IpText(prefix.Prefix) + "/" + std::to_string(prefix.PrefixLength);
}

int AddressBits(ADDRESS_FAMILY family) {
  if (family == AF_INET) return 32;
  if (family == AF_INET6) return 128;
  return 0;
}

std::span<const std::uint8_t> AddressBytes(const SOCKADDR_INET& address) {
  if (address.si_family == AF_INET) return address.sin_addr;
  if (address.si_family == AF_INET6) return address.sin6_addr;
  return {};
}

// Copies no more than the family's own width, which lets MaskedPrefix and LastAddress pass their
// 16-byte buffers for IPv4 too. Fewer bytes leave the rest as the default constructor set it.
SOCKADDR_INET MakeAddress(ADDRESS_FAMILY family, std::span<const std::uint8_t> bytes) {
  SOCKADDR_INET out;
  out.si_family = family;
  if (family == AF_INET) {
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 4), out.sin_addr.begin());
  } else if (family == AF_INET6) {
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), 16), out.sin6_addr.begin());
  }
  return out;
}

SOCKADDR_INET Unspecified(ADDRESS_FAMILY family) { return MakeAddress(family, {}); }

bool IsUnspecified(const SOCKADDR_INET& address) {
  auto bytes = AddressBytes(address);
  // all_of is true for an empty span, so an address of neither family counts as unspecified.
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool SameAddress(const SOCKADDR_INET& a, const SOCKADDR_INET& b) {
  if (a.si_family != b.si_family) return false;
  auto x = AddressBytes(a), y = AddressBytes(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

bool SamePrefix(const IP_ADDRESS_PREFIX& a, const IP_ADDRESS_PREFIX& b) {
  return a.PrefixLength == b.PrefixLength && SameAddress(a.Prefix, b.Prefix);
}

IP_ADDRESS_PREFIX MaskedPrefix(const SOCKADDR_INET& address, std::uint8_t length) {
  auto bytes = AddressBytes(address);
  std::array<std::uint8_t, 16> masked{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int keep = std::clamp(static_cast<int>(length) - static_cast<int>(i) * 8, 0, 8);
    masked[i] = static_cast<std::uint8_t>(bytes[i] & (0xFF00 >> keep));
  }
  return {.Prefix = MakeAddress(address.si_family, masked), .PrefixLength = length};
}

bool IsCanonicalPrefix(const IP_ADDRESS_PREFIX& prefix) {
  int bits = AddressBits(prefix.Prefix.si_family);
  // The length is checked first because MaskedPrefix clamps: an IPv4 length of 40 would keep every
  // bit and look canonical.
  return bits != 0 && prefix.PrefixLength <= bits &&
         SameAddress(MaskedPrefix(prefix.Prefix, prefix.PrefixLength).Prefix, prefix.Prefix);
}

bool PrefixContains(const IP_ADDRESS_PREFIX& prefix, const SOCKADDR_INET& address) {
  int bits = AddressBits(prefix.Prefix.si_family);
  if (bits == 0 || address.si_family != prefix.Prefix.si_family || prefix.PrefixLength > bits) {
    return false;
  }
  // Both sides are masked, so a prefix with host bits set still matches its whole range.
  return SameAddress(MaskedPrefix(address, prefix.PrefixLength).Prefix,
                     MaskedPrefix(prefix.Prefix, prefix.PrefixLength).Prefix);
}

SOCKADDR_INET LastAddress(const IP_ADDRESS_PREFIX& prefix) {
  auto bytes = AddressBytes(prefix.Prefix);
  std::array<std::uint8_t, 16> last{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int keep = std::clamp(static_cast<int>(prefix.PrefixLength) - static_cast<int>(i) * 8, 0, 8);
    last[i] = static_cast<std::uint8_t>(bytes[i] | (0xFF >> keep));
  }
  return MakeAddress(prefix.Prefix.si_family, last);
}

}  // namespace vx::win::sim
