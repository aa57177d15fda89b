// GUID texts: plain process memory, no machine.
#include <cstdio>

#include "win/com.h"

namespace vx::win {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StringFromGUID2(const GUID& g) {
  // The text is 38 characters, made of 32 hex digits, four dashes and two braces, so with its
  // terminating zero it fits.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Accepts just the braced form with dashes, in either letter case. The output is cleared first and
// set only after a full parse, so bad text leaves a zero GUID.
HRESULT IIDFromString(std::string_view text, IID* iid) {
  if (iid == nullptr) return E_INVALIDARG;
  *iid = GUID{};
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return E_INVALIDARG;
  std::string_view body = text.substr(1, 36);
  std::uint8_t bytes[16];
  int n = 0;
  for (std::size_t i = 0; i < body.size();) {
    // The dashes of the 8-4-4-4-12 layout. Every group has an even length, so the digit pairs read
    // below do not straddle a dash and i + 1 stays inside the body.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (body[i] != '-') return E_INVALIDARG;
      ++i;
      continue;
    }
    int hi = HexValue(body[i]), lo = HexValue(body[i + 1]);
    if (hi < 0 || lo < 0) return E_INVALIDARG;
    bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  GUID g;
  // The first three fields are numbers written with the highest byte first, so they are built by
  // shifting, whatever the machine's byte order. "{00020400-" gives bytes 00 02 04 00 and Data1
  // 0x00020400. The last eight bytes are copied in text order.
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
            static_cast<std::uint32_t>(bytes[1]) << 16 | static_cast<std::uint32_t>(bytes[2]) << 8 |
            bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int k = 0; k < 8; ++k) g.Data4[static_cast<std::size_t>(k)] = bytes[8 + k];
  *iid = g;
  return S_OK;
}

}  // namespace vx::win
