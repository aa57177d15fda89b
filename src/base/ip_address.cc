/*
 * Parses, formats, classifies and compares IP addresses and prefixes. Both families share one
 * 16-byte array: IPv4 sits in the last four bytes behind the mapped prefix, and bits_ tells it
 * from an IPv6 address with the same bytes. Text passes through ParseDotted or ParseV6 and then
 * the V4 or V6 factory, which sets bits_; FormatV4 and FormatV6 lead back to text. IpPrefix builds
 * on these values and tests membership by comparing masked addresses.
 */
#include "base/ip_address.h"

#include <algorithm>
#include <cstdio>

#include "base/hex.h"

namespace vx {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A decimal part 0-255 without leading zeros.
std::optional<std::uint8_t> ParseOctet(std::string_view s) {
  // The length limit comes before the arithmetic, so `v` stays at 999 or below. "0" passes, but
  // "00" and "01" do not; some parsers read a leading zero as octal.
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

std::optional<std::array<std::uint8_t, 4>> ParseDotted(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // The last part takes all that is left, so in "1.2.3.4.5" it is "4.5", which ParseOctet
    // refuses for its dot.
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto octet = ParseOctet(s.substr(0, dot));
    if (!octet) return std::nullopt;
    out[i] = *octet;
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return out;
}

// RFC 4291 text: groups of 1-4 hex digits, one "::" at most, an optional
// dotted quad in the last 32 bits.
std::optional<std::array<std::uint8_t, 16>> ParseV6(std::string_view s) {
  // Groups are stored from the left as if "::" were not there; `gap` remembers its place, and the
  // zeros are put in at the end.
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // group index where "::" stands
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (!s.empty()) {
    if (count == 8) return std::nullopt;
    size_t end = s.find(':');
    std::string_view part = s.substr(0, end);
    if (part.find('.') != std::string_view::npos) {
      // The embedded IPv4 must end the text and fit two groups.
      if (end != std::string_view::npos || count > 6) return std::nullopt;
      auto v4 = ParseDotted(part);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      s = {};
      break;
    }
    if (part.empty() || part.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : part) {
      int d = HexDigitValue(c);
      if (d < 0) return std::nullopt;
      v = v << 4 | static_cast<unsigned>(d);
    }
    groups[count++] = static_cast<std::uint16_t>(v);
    if (end == std::string_view::npos) {
      s = {};
      break;
    }
    // This drops the colon that ends the group. A second colon right behind it makes a "::", which
    // may also end the text, as in "fe80::".
    s.remove_prefix(end + 1);
    if (s.starts_with(":")) {
      if (gap >= 0) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ":"
    }
  }
  // Without "::" exactly eight groups are needed. With it at least one must be missing, so
  // "1:2:3:4:5:6:7::8" is refused.
  if (gap < 0 ? count != 8 : count == 8) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // For "1:2::3", count is 3 and gap is 2, so tail is 1: the groups 1 and 2 stay in front, 3
    // moves to index 7, and the zeros between remain.
    int tail = count - gap;
    std::copy_n(groups.begin(), gap, full.begin());
    std::copy_n(groups.begin() + gap, tail, full.begin() + (8 - tail));
  }
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i]);
  }
  return out;
}

std::string FormatV4(const std::uint8_t* b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

// RFC 5952: lower case, no leading zeros, the longest run of two or more
// zero groups (the first of equal runs) as "::".
std::string FormatV6(const std::array<std::uint8_t, 16>& b) {
  std::array<unsigned, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  // Starting at 1 with a strict comparison keeps a lone zero group written out and lets the first
  // of equal runs win.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // No separator follows "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace

IpAddress IpAddress::V4(std::array<std::uint8_t, 4> bytes) {
  IpAddress a;
  // Equality and ordering compare all 16 bytes, so each IPv4 address must carry the same prefix
  // here.
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), a.bytes_.begin());
  std::copy(bytes.begin(), bytes.end(), a.bytes_.begin() + 12);
  a.bits_ = 32;
  return a;
}

IpAddress IpAddress::V6(const std::array<std::uint8_t, 16>& bytes, std::string zone) {
  IpAddress a;
  a.bytes_ = bytes;
  a.bits_ = 128;
  a.zone_ = std::move(zone);
  return a;
}

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto v4 = ParseDotted(text);
    if (!v4) return std::nullopt;
    return V4(*v4);
  }
  std::string zone;
  // The first "%" splits off the zone. Text without a colon never gets here, so a dotted quad
  // cannot have a zone.
  if (size_t pct = text.find('%'); pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    if (zone.empty()) return std::nullopt;
    text = text.substr(0, pct);
  }
  auto v6 = ParseV6(text);
  if (!v6) return std::nullopt;
  return V6(*v6, std::move(zone));
}

bool IpAddress::Is4In6() const {
  // Is6() is needed because plain IPv4 holds the same prefix bytes.
  return Is6() && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes_.begin());
}

IpAddress IpAddress::Unmap() const { return Is4In6() ? V4(As4()) : *this; }

IpAddress IpAddress::WithZone(std::string zone) const {
  if (!Is6()) return *this;
  IpAddress a = *this;
  a.zone_ = std::move(zone);
  return a;
}

bool IpAddress::IsUnspecified() const {
  if (!IsValid()) return false;
  // IPv4 skips the prefix, whose 0xff bytes would make the test fail for 0.0.0.0.
  auto begin = bytes_.begin() + (Is4() ? 12 : 0);
  return std::all_of(begin, bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

bool IpAddress::IsLoopback() const {
  if (Is4()) return bytes_[12] == 127;
  if (!Is6()) return false;
  return std::all_of(bytes_.begin(), bytes_.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
         bytes_[15] == 1;
}

bool IpAddress::IsMulticast() const {
  if (Is4()) return (bytes_[12] & 0xf0) == 0xe0;
  return Is6() && bytes_[0] == 0xff;
}

bool IpAddress::IsLinkLocalUnicast() const {
  if (Is4()) return bytes_[12] == 169 && bytes_[13] == 254;
  // The top ten bits are compared, which covers fe80 to febf in the first group.
  return Is6() && bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
}

std::array<std::uint8_t, 16> IpAddress::As16() const { return bytes_; }

std::array<std::uint8_t, 4> IpAddress::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string IpAddress::ToString() const {
  if (Is4()) return FormatV4(bytes_.data() + 12);
  if (!Is6()) return "invalid IP";
  std::string out = Is4In6() ? "::ffff:" + FormatV4(bytes_.data() + 12) : FormatV6(bytes_);
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

std::strong_ordering operator<=>(const IpAddress& a, const IpAddress& b) {
  if (auto c = a.bits_ <=> b.bits_; c != 0) return c;
  // The bytes are stored high first, so comparing them in order is comparing the addresses as
  // numbers.
  if (auto c = a.bytes_ <=> b.bytes_; c != 0) return c;
  return a.zone_ <=> b.zone_;
}

IpPrefix::IpPrefix(const IpAddress& address, int bits) {
  // Returning early leaves the defaults, an invalid address and -1 bits.
  if (!address.IsValid() || bits < 0 || bits > address.BitLen()) return;
  address_ = address.WithZone("");
  bits_ = bits;
}

std::optional<IpPrefix> IpPrefix::Parse(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view len = text.substr(slash + 1);
  if (len.empty() || len.size() > 3 || (len.size() > 1 && len[0] == '0')) return std::nullopt;
  int bits = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  auto address = IpAddress::Parse(text.substr(0, slash));
  // A zone is refused here because the constructor would drop it silently.
  if (!address || !address->Zone().empty() || bits > address->BitLen()) return std::nullopt;
  return IpPrefix(*address, bits);
}

IpPrefix IpPrefix::Masked() const {
  if (!IsValid()) return *this;
  std::array<std::uint8_t, 16> b = address_.As16();
  const int offset = address_.Is4() ? 96 : 0;
  for (int bit = offset + bits_; bit < 128; ++bit) {
    b[bit / 8] = static_cast<std::uint8_t>(b[bit / 8] & ~(0x80u >> (bit % 8)));
  }
  IpAddress masked =
      address_.Is4() ? IpAddress::V4({b[12], b[13], b[14], b[15]}) : IpAddress::V6(b);
  return IpPrefix(masked, bits_);
}

bool IpPrefix::Contains(const IpAddress& address) const {
  if (!IsValid() || !address.IsValid() || !address.Zone().empty()) return false;
  if (address.BitLen() != address_.BitLen()) return false;
  return IpPrefix(address, bits_).Masked().Addr() == Masked().Addr();
}

std::string IpPrefix::ToString() const {
  if (!IsValid()) return "invalid Prefix";
  return address_.ToString() + "/" + std::to_string(bits_);
}

}  // namespace vx
