/*
 * Decodes UTF-8 by hand and builds validation, trimming, cutting and repair on that decoder.
 * DecodeRune has no failure result: a bad byte gives U+FFFD with size 1, so loops that advance by
 * the size move on through bad input a byte at a time. A real U+FFFD in the text has size 3, so
 * callers know a bad byte by size 1 together with a byte of 0x80 or more. Trimming and cutting
 * return views into the caller's text, which must outlive them.
 */
#include "base/text.h"

namespace vx {
namespace {

inline unsigned char U8(char c) { return static_cast<unsigned char>(c); }

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const unsigned char b0 = U8(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // Lead byte: how many continuation bytes, and the bounds of the first
  // one (which excludes overlong forms, surrogates and > U+10FFFF).
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1, r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2, r = b0 & 0x0F;
    // E0 80 80 would be an overlong form, and ED A0 80 the surrogate U+D800; these two bounds shut
    // them out.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3, r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  if (s.size() < n + 1) return {kReplacementChar, 1};
  for (size_t i = 1; i <= n; ++i) {
    const unsigned char b = U8(s[i]);
    if (b < lo || b > hi) return {kReplacementChar, 1};
    // The narrowed bounds apply to the first continuation byte only; later ones may be anything
    // from 80 to BF.
    lo = 0x80, hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  return {r, n + 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  const size_t end = s.size();
  if (U8(s[end - 1]) < 0x80) return {U8(s[end - 1]), 1};
  // Back up to a byte that can start a sequence, at most 3 bytes.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (U8(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune d = DecodeRune(s.substr(start));
  // The sequence must end exactly where the text ends. For "A" followed by 0x80, the search backs
  // up to "A", which decodes with size 1 and stops one byte short, so the last byte alone is
  // reported as invalid.
  if (start + d.size != end) return {kReplacementChar, 1};
  return d;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.size == 1 && U8(s[0]) >= 0x80) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // An invalid byte decodes as U+FFFD, which is not space.
    if (!IsSpace(d.rune) || (d.size == 1 && U8(s[0]) >= 0x80)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (!IsSpace(d.rune) || (d.size == 1 && U8(s.back()) >= 0x80)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::string_view CutCodePoints(std::string_view s, size_t max_code_points) {
  size_t pos = 0;
  for (size_t n = 0; n < max_code_points && pos < s.size(); ++n) {
    pos += DecodeRune(s.substr(pos)).size;
  }
  return s.substr(0, pos);
}

std::string_view CutBytes(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos + DecodeRune(s.substr(pos)).size;
    // With three-byte characters and max_bytes 4, next is 3 and then 6, so the cut falls at 3.
    if (next > max_bytes) break;
    pos = next;
  }
  return s.substr(0, pos);
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_invalid = false;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.size == 1 && U8(s[0]) >= 0x80) {
      // Only the first byte of a bad run writes the marker: 41 FF FE 42 becomes "A", one U+FFFD,
      // "B". The result can outgrow the reserved size, as a single bad byte turns into three.
      if (!in_invalid) AppendUtf8(out, kReplacementChar);
      in_invalid = true;
    } else {
      out.append(s.substr(0, d.size));
      in_invalid = false;
    }
    s.remove_prefix(d.size);
  }
  return out;
}

char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Comparing sizes first is sound because ASCII folding does not change a length, and it keeps
  // b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  // The limits are what 7, 11 and 16 payload bits can hold. U+20AC takes the three-byte branch and
  // gives E2 82 AC.
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace vx
