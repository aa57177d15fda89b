/*
 * Converts between UTF-8 and UTF-16 one code point at a time, using the decoder and encoder of
 * base/text.h. Neither direction reports an error, and replaced input cannot be recovered by
 * converting back.
 */
#include "base/utf16.h"

#include "base/text.h"

namespace vx {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    text.remove_prefix(d.size);
    char32_t r = d.rune;
    if (r < 0x10000) {
      out.push_back(static_cast<char16_t>(r));
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits (0x3D) and lower ten (0x200) give D83D DE00.
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Skips the low surrogate, already used in this pair.
      ++i;
    } else {
      // AppendUtf8 writes U+FFFD for an unpaired surrogate.
      AppendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace vx
