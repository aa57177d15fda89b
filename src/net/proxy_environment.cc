/*
 * Picks the proxy variables for one request: the exempt cases return before any lookup, and the
 * scheme's own variable beats the general one.
 */
#include "net/proxy_environment.h"

#include <initializer_list>

#include "base/environment.h"
#include "net/loopback_host.h"

namespace vx::net {
namespace {

// A variable with an empty value counts as unset, so the next name gets its turn.
std::string FirstSet(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::string value = EnvironmentValue(name);
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

ProxySetting ProxyFor(std::string_view scheme, std::string_view host, bool from_environment) {
  if (!from_environment || IsLoopbackHost(host)) return {};
  ProxySetting out;
  out.proxy =
      scheme == "https" ? FirstSet({"https_proxy", "HTTPS_PROXY"}) : FirstSet({"http_proxy"});
  if (out.proxy.empty()) out.proxy = FirstSet({"all_proxy", "ALL_PROXY"});
  // The exceptions are read only when there is a proxy to bypass.
  if (!out.proxy.empty()) out.no_proxy = FirstSet({"no_proxy", "NO_PROXY"});
  return out;
}

}  // namespace vx::net
