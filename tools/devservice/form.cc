/*
 * Splits a form body at '&' and then at the first '=', and undoes the escapes afterwards, so that
 * escaped separators stay data: "a=1%262" gives "a" with "1&2".
 */
#include "devservice/form.h"

#include "base/hex.h"

namespace vx::devservice {
namespace {

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
               HexDigitValue(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, an 'A'. A cut-off "%4" fails the length check above and is
      // copied as it stands.
      out.push_back(static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // "a=1&&b=2" gives two fields, not three.
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      fields.emplace_back(Unescape(pair), "");
    } else {
      // Later '=' signs belong to the value: "k=a=b" gives "a=b".
      fields.emplace_back(Unescape(pair.substr(0, eq)), Unescape(pair.substr(eq + 1)));
    }
  }
  return fields;
}

}  // namespace vx::devservice
