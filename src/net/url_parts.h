// The parts of a URL that callers judge before they talk to it, read with
// the same parser that the HTTP client uses.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::net {

struct UrlParts {
  std::string scheme;  // lower case
  // As written, without brackets; an IPv6 zone follows a '%' ("fe80::1%eth0").
  std::string host;
  std::string port;  // as written; empty when the URL names none
  // A user name or password was given, even an empty one ("https://@h").
  bool has_user_info = false;
};

// Any scheme is accepted; a text that is not an absolute URL with a
// scheme fails (code "url_invalid").
Result<UrlParts> ParseUrlParts(std::string_view url);

}  // namespace vx::net
