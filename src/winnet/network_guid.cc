/*
 * Normalises network GUID text and converts it to and from the binary value. ValidNetworkGUID
 * judges the normalised copy, and ParseBracedGUID adds a strict test of the outer braces before it
 * trusts fixed digit positions. No state is kept between calls.
 */
#include "winnet/network_guid.h"

#include <cstdio>

#include "base/hex.h"
#include "base/text.h"
#include "base/unicode_lower.h"
#include "winnet/text_forms.h"

namespace vx::winnet {

// The result is a view into the caller's buffer, so it must not outlive that text. Repeated braces
// go too: "{{ab}" gives "ab".
std::string_view TrimBraces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return s;
}

std::string NormalizeNetworkGUID(std::string_view text) {
  return LowerText(TrimBraces(TrimSpace(text)));
}

std::string NetworkGUIDText(const win::GUID& g) {
  // The text takes 36 characters and a terminator, 37 bytes, so it fits without truncation.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool ValidNetworkGUID(std::string_view text) {
  std::string g = NormalizeNetworkGUID(text);
  if (g.size() != 36) return false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? g[i] != '-' : HexDigitValue(g[i]) < 0) return false;
  }
  return true;
}

bool ValidOwnershipGUIDs(std::string_view first, std::string_view second) {
  std::string_view a = TrimBraces(TrimSpace(first));
  std::string_view b = TrimBraces(TrimSpace(second));
  return a.size() >= 8 && b.size() >= 8 && LowerText(a) != LowerText(b);
}

std::string Braces(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.starts_with('{')) return std::string(s);
  return "{" + std::string(TrimBraces(s)) + "}";
}

Result<win::GUID> ParseBracedGUID(std::string_view text) {
  auto fail = [&] { return MakeError("invalid GUID " + QuoteText(text)); };
  // Valid text normalises to 36 characters, so with 38 here the trimming removed exactly the two
  // outer braces and substr(1, 36) is the bare GUID.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || !ValidNetworkGUID(text)) {
    return fail();
  }
  std::string hex;
  for (char c : text.substr(1, 36)) {
    if (c != '-') hex.push_back(c);
  }
  // Reads digits from the dash-free text of 32: value(8, 4) covers digits 8 to 11, and "ca47"
  // there gives 0xca47.
  auto value = [&](std::size_t at, std::size_t digits) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      v = v * 16 + static_cast<std::uint64_t>(HexDigitValue(hex[at + i]));
    }
    return v;
  };
  win::GUID g{.Data1 = static_cast<std::uint32_t>(value(0, 8)),
              .Data2 = static_cast<std::uint16_t>(value(8, 4)),
              .Data3 = static_cast<std::uint16_t>(value(12, 4))};
  for (std::size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(value(16 + 2 * i, 2));
  return g;
}

}  // namespace vx::winnet
