/*
 * Converts addresses in both directions between text, IpAddress and SOCKADDR_INET. ParseIP and
 * then RawIP lead to the form Windows takes, and AddrFromRaw leads back. An IPv6 zone travels as
 * the numeric scope.
 */
#include "modernhotspot/winrt/route_address.h"

#include <charconv>
#include <string>

#include "base/quote.h"
#include "base/strcat.h"

namespace vx::modernhotspot::winrt {

namespace {

Result<std::uint32_t> ZoneIndex(const std::string& zone) {
  std::uint32_t index = 0;
  const char* end = zone.data() + zone.size();
  auto [ptr, ec] = std::from_chars(zone.data(), end, index);
  // The whole zone must be consumed, so "12" passes while "12a", "eth0", "-1" and a value above 32
  // bits fail.
  if (zone.empty() || ec != std::errc() || ptr != end) {
    return MakeError(StrCat("zone ", QuoteText(zone), " is not a decimal interface index"));
  }
  return index;
}

}  // namespace

Result<RawAddress> RawIP(const IpAddress& ip, std::uint32_t link_local_index) {
  RawAddress raw;
  if (ip.Is4()) {
    raw.address.si_family = win::AF_INET;
    raw.address.sin_addr = ip.As4();
    raw.host_prefix_length = 32;
    return raw;
  }
  if (!ip.Is6()) return MakeError("仅支持 IPv4/IPv6 route pin");
  raw.address.si_family = win::AF_INET6;
  raw.address.sin6_addr = ip.As16();
  raw.host_prefix_length = 128;
  // A written zone wins over the caller's index: fe80::1%7 with index 12 keeps scope 7, while
  // plain fe80::1 takes 12.
  if (!ip.Zone().empty()) {
    Result<std::uint32_t> zone = ZoneIndex(ip.Zone());
    if (!zone.ok()) return zone.error();
    raw.address.sin6_scope_id = *zone;
  } else if (ip.IsLinkLocalUnicast()) {
    raw.address.sin6_scope_id = link_local_index;
  }
  return raw;
}

Result<IpAddress> AddrFromRaw(const win::SOCKADDR_INET& raw) {
  if (raw.si_family == win::AF_INET) return IpAddress::V4(raw.sin_addr);
  if (raw.si_family == win::AF_INET6) {
    // Scope 0 means no zone, so it becomes an empty one rather than "0", which would compare as a
    // different address.
    std::string zone = raw.sin6_scope_id == 0 ? "" : std::to_string(raw.sin6_scope_id);
    return IpAddress::V6(raw.sin6_addr, std::move(zone));
  }
  return MakeError(StrCat("未知 SOCKADDR_INET family=", raw.si_family));
}

Result<IpAddress> ParseIP(std::string_view text) {
  std::optional<IpAddress> ip = IpAddress::Parse(text);
  if (!ip) return MakeError(StrCat("invalid IP address ", QuoteText(text)));
  return *ip;
}

}  // namespace vx::modernhotspot::winrt
