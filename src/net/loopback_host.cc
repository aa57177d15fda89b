/*
 * Classifies a host by trying its possible spellings in turn: the fixed names, then dotted IPv4,
 * then IPv6. Both address parsers turn text into bytes in network order and give nullopt for
 * anything malformed, so a host that fits no form ends as "not loopback". The IPv6 parser hands a
 * dotted tail to the IPv4 one, and the range checks then work on bytes alone.
 */
#include "net/loopback_host.h"

#include <array>
#include <cstdint>
#include <optional>

#include "base/hex.h"
#include "base/text.h"

namespace vx::net {
namespace {

std::optional<std::array<uint8_t, 4>> ParseIpv4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    // Takes up to four digits so that a part like "1234" is seen as too long below; the cap also
    // keeps `value` from overflowing.
    while (digits < s.size() && digits < 4 && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// RFC 4291 text forms: up to eight groups, one "::", an optional dotted
// IPv4 tail.
std::optional<std::array<uint8_t, 16>> ParseIpv6(std::string_view s) {
  std::array<uint16_t, 8> groups{};
  size_t count = 0;
  std::optional<size_t> gap;  // where "::" stands, in groups
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  // Each round reads one group and the colon after it. A "::" met here is noted as the number of
  // groups read so far, so "1::2" gives gap 1 and count 2.
  while (!s.empty()) {
    if (count == 8) return std::nullopt;
    size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && HexDigitValue(s[digits]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexDigitValue(s[digits]));
      if (++digits > 4) return std::nullopt;
    }
    if (digits < s.size() && s[digits] == '.') {
      // The dotted tail fills two groups, so at most six may come before it.
      if (count > 6) return std::nullopt;
      // `s` still starts at the first digit, so the tail is read afresh as decimal and the hex
      // `value` is dropped.
      auto v4 = ParseIpv4(s);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    if (digits == 0) return std::nullopt;
    groups[count++] = static_cast<uint16_t>(value);
    s.remove_prefix(digits);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (gap) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  if (gap) {
    if (count == 8) return std::nullopt;  // "::" must stand for one group at least
    const size_t fill = 8 - count;
    // Moves the groups after the gap to the end, last one first so that none is overwritten before
    // it is copied. For "::1", gap is 0, count 1 and fill 7: groups[0] moves to groups[7], then
    // groups 0 to 6 are zeroed.
    for (size_t i = count; i-- > *gap;) groups[i + fill] = groups[i];
    for (size_t i = *gap; i < *gap + fill; ++i) groups[i] = 0;
  } else if (count != 8) {
    return std::nullopt;
  }
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(groups[i]);
  }
  return out;
}

// Both accepted forms start with ten zero bytes; bytes 10 and 11 then tell ::1 from an IPv4-mapped
// address.
bool IsLoopbackIpv6(const std::array<uint8_t, 16>& a) {
  for (size_t i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  if (a[10] == 0 && a[11] == 0) {
    for (size_t i = 12; i < 15; ++i) {
      if (a[i] != 0) return false;
    }
    return a[15] == 1;
  }
  return a[10] == 0xff && a[11] == 0xff && a[12] == 127;  // ::ffff:127.x.x.x
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (EqualFoldAscii(host, "localhost") || EqualFoldAscii(host, "localhost.")) return true;
  if (auto v4 = ParseIpv4(host)) return (*v4)[0] == 127;
  if (size_t zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  if (auto v6 = ParseIpv6(host)) return IsLoopbackIpv6(*v6);
  return false;
}

}  // namespace vx::net
