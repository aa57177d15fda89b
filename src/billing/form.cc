/*
 * Builds a form body by escaping keys and values byte by byte and joining them with separators
 * that are written unescaped.
 */
#include "billing/form.h"

#include <string_view>

namespace vx::billing {
namespace {

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, so that the shift below stays within kHex for bytes from 0x80 up: 0xE9 gives "%E9".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string EncodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out.push_back('&');
    AppendEscaped(out, key);
    out.push_back('=');
    AppendEscaped(out, value);
  }
  return out;
}

}  // namespace vx::billing
