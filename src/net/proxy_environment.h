// The proxy of a request, read from the process environment through the
// Windows layer: libcurl is always told what to use, so it never reads the
// host's environment by itself.
#pragma once

#include <string>
#include <string_view>

namespace vx::net {

struct ProxySetting {
  std::string proxy;     // "" for none
  std::string no_proxy;  // hosts that bypass it; "" for none
};

// Loopback hosts, and every host when `from_environment` is false, get no
// proxy. Otherwise the standard variables: "https_proxy" or "HTTPS_PROXY"
// for https, "http_proxy" for http (the upper-case HTTP_PROXY is left out:
// a CGI program's environment can set it from a request header), then
// "all_proxy" or "ALL_PROXY"; "no_proxy" or "NO_PROXY" for the exceptions.
ProxySetting ProxyFor(std::string_view scheme, std::string_view host, bool from_environment);

}  // namespace vx::net
