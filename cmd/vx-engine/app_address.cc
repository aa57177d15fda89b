/*
 * Builds the page's address and, from it, the window's, which carries the token in the fragment
 * after escaping every byte that could be misread there.
 */
#include "vx-engine/app_address.h"

#include "base/strcat.h"

namespace vx::cmd {

std::string PageAddress(std::string_view listen_addr, std::string_view uiq) {
  std::string out = StrCat("http://", listen_addr);
  if (!uiq.empty()) out += StrCat("?", uiq);
  return out;
}

std::string WindowAddress(std::string_view page_address, std::string_view token) {
  return StrCat(page_address, "#token=", QueryEscape(token));
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // Without the unsigned cast, a byte above 0x7F could be negative and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // High half first: '/' is 0x2F, giving "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace vx::cmd
