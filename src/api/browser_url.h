// The links the page may open in the default browser.
#pragma once

#include <string_view>

namespace vx::api {

// True for a URL that parses, names the scheme http or https (of any
// case) and a host, and carries no user information ("http://a@b" and
// even "http://@b" are refused). Refused too: control characters and
// spaces, a bad percent escape, a port that is not a number.
bool IsBrowserUrl(std::string_view url);

}  // namespace vx::api
