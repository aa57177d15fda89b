/*
 * Converts between UTF-8 and UTF-16 by way of code points: each public function decodes one code
 * point at a time and passes it to the append helper of the other encoding. Malformed input does
 * not end the conversion; it becomes U+FFFD and decoding goes on. The helpers check nothing, so
 * the decoders must pass them only values up to 0x10FFFF outside the surrogate range.
 */
#include "win/sim/core/utf16.h"

namespace vx::win::sim {
namespace {

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
  out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  // The smallest code point each length may carry, indexed by the number of continuation bytes. C0
  // 80 decodes to 0, which is below 0x80, so this overlong form is refused.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x06 ? 1
                : (lead >> 4) == 0x0E ? 2
                : (lead >> 3) == 0x1E ? 3
                                      : -1;
    // Testing extra first keeps -1 out of the unsigned sum; the sum then proves that the last
    // continuation byte lies inside the text.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    // The mask also keeps the 0 bit that ends the length prefix.
    char32_t c = ok ? lead & (0x7F >> extra) : 0;
    for (int k = 1; ok && k <= extra; ++k) {
      auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (cont & 0xC0) == 0x80;
      c = (c << 6) | (cont & 0x3F);
    }
    ok = ok && c >= kSmallest[extra] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Only one byte is skipped, so a valid character after a broken sequence is not swallowed; a
      // lone E2 82 at the end gives two U+FFFD.
      ++i;
      continue;
    }
    AppendUtf16(c, &out);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    bool high = u >= 0xD800 && u < 0xDC00;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

}  // namespace vx::win::sim
