/*
 * Converts GUIDs to and from text and makes new ones. The numeric fields are read and written most
 * significant byte first and Data4 byte by byte, so text from either formatter parses back to the
 * same GUID.
 */
#include "win/sim/core/guid_text.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "win/sim/core/text.h"

namespace vx::win::sim {

std::string GuidText(const GUID& g) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::string BracedGuidText(const GUID& guid) {
  std::string text = GuidText(guid);
  for (char& c : text) c = UpperAscii(c);
  return "{" + text + "}";
}

std::optional<GUID> ParseGuid(std::string_view text) {
  // Braces count only as a pair: with just one the text has 37 characters and the length check
  // refuses it.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes must stand at these four places and nowhere else, which leaves 32 digits for Unhex,
    // or 16 bytes.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return std::nullopt;
    if (!dash) hex.push_back(text[i]);
  }
  std::string bytes;
  if (!Unhex(hex, &bytes)) return std::nullopt;
  auto b = [&](int i) { return static_cast<std::uint8_t>(bytes[i]); };
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(b(0)) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  g.Data2 = static_cast<std::uint16_t>(b(4) << 8 | b(5));
  g.Data3 = static_cast<std::uint16_t>(b(6) << 8 | b(7));
  for (int i = 0; i < 8; ++i) g.Data4[i] = b(8 + i);
  return g;
}

GUID NewGuid() {
  unsigned char r[16] = {};
  if (RAND_bytes(r, sizeof r) != 1) {
    // No randomness: a GUID still unique within this process.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t n = ++counter;
    std::memcpy(r + 8, &n, sizeof n);
  }
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(r[0]) << 24 | r[1] << 16 | r[2] << 8 | r[3];
  g.Data2 = static_cast<std::uint16_t>(r[4] << 8 | r[5]);
  // The top four bits become the version: 0xABCD turns into 0x4BCD.
  g.Data3 = static_cast<std::uint16_t>(((r[6] << 8 | r[7]) & 0x0FFF) | 0x4000);
  // The top two bits become the variant, binary 10: 0xFF turns into 0xBF.
  r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
  for (int i = 0; i < 8; ++i) g.Data4[i] = r[8 + i];
  return g;
}

}  // namespace vx::win::sim
