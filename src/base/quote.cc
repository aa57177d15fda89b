/*
 * Renders text as a double-quoted string for display, with unprintable characters and broken bytes
 * shown as escapes. QuoteText decodes one rune at a time, and Prints decides whether its bytes are
 * copied unchanged.
 */
#include "base/quote.h"

#include <cstdio>

#include "base/text.h"

namespace vx {
namespace {

// The characters that print, which a name may carry: letters,
// marks, digits, punctuation, symbols and the ASCII space print; controls,
// format characters, other spaces, separators and private use do not.
bool Prints(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == 0xA0 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
      (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
      (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF || (r >= 0xE000 && r <= 0xF8FF) ||
      r >= 0xF0000) {
    return false;
  }
  return true;
}

void AppendHex(std::string& out, const char* format, unsigned value) {
  char buf[16];
  // The longest form, \U with eight digits, takes 10 characters and the terminator, so 16 bytes
  // are enough.
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    DecodedRune d = DecodeRune(text);
    char32_t r = d.rune;
    // A size of 1 marks a byte that did not decode; a real U+FFFD takes three bytes and is copied.
    // The unsigned char cast keeps byte FF as \xff instead of a sign-extended value.
    if (r == kReplacementChar && d.size == 1) {
      AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[0]));
    } else if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (Prints(r)) {
      out.append(text.substr(0, d.size));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            AppendHex(out, "\\x%02x", static_cast<unsigned>(r));
          } else if (r < 0x10000) {
            AppendHex(out, "\\u%04x", static_cast<unsigned>(r));
          } else {
            AppendHex(out, "\\U%08x", static_cast<unsigned>(r));
          }
      }
    }
    text.remove_prefix(d.size);
  }
  out.push_back('"');
  return out;
}

}  // namespace vx
