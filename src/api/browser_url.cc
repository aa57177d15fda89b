/*
 * Decides whether a text is a web link by cutting it into parts, without decoding or changing it.
 * IsBrowserUrl refuses bad characters first, then peels off scheme, fragment, query and path, and
 * leaves the authority to HostName, which splits off the port and checks the host. The helpers
 * share no state, and one failed check refuses the whole text.
 */
#include "api/browser_url.h"

#include <cctype>

#include "base/hex.h"
#include "base/text.h"

namespace vx::api {
namespace {

bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Every '%' starts two hex digits.
bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: "%4" fails, "%41" passes and its digits are skipped.
    if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
      return false;
    }
    i += 2;
  }
  return true;
}

bool IsHostChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // a name in UTF-8
  return std::string_view("-._~!$&'()*+,;=%\"<>").find(c) != std::string_view::npos;
}

// An empty port passes, so the authority "host:" is accepted like "host".
bool PortValid(std::string_view port) {
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// The host name of `authority` (no user information in it), or false.
bool HostName(std::string_view authority, std::string_view* name) {
  // A bracketed address has colons of its own, so the port is looked for only behind the closing
  // bracket.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !PortValid(after.substr(1)))) return false;
    *name = authority.substr(1, close - 1);
    return true;
  }
  // The last colon starts the port. In "a:b:80" the host is then "a:b", and its colon, which is no
  // host character, refuses it.
  size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos && !PortValid(authority.substr(colon + 1))) return false;
  for (char c : host) {
    if (!IsHostChar(c)) return false;
  }
  if (!EscapesValid(host)) return false;
  *name = host;
  return true;
}

}  // namespace

bool IsBrowserUrl(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ') return false;
  }
  size_t colon = url.find(':');
  // An empty text has no colon, so url[0] is not reached for it.
  if (colon == std::string_view::npos || colon == 0 || !IsAlpha(url[0])) return false;
  std::string_view scheme = url.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  const std::string lower = ToLowerAscii(scheme);
  if (lower != "http" && lower != "https") return false;

  std::string_view rest = url.substr(colon + 1);
  std::string_view fragment;
  // The fragment is cut before the query, because a '?' behind the '#' belongs to the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!EscapesValid(fragment)) return false;
  rest = rest.substr(0, rest.find('?'));
  if (!rest.starts_with("//")) return false;  // no host at all
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return false;
  if (!EscapesValid(path)) return false;
  std::string_view name;
  // An authority such as ":80" or "[]" gets through HostName with an empty name and is refused
  // here.
  return HostName(authority, &name) && !name.empty();
}

}  // namespace vx::api
