/*
 * Keeps traffic to the service's own host out of the TUN routes. The base URL is reduced to a
 * host, the host to addresses, and the addresses to single-host prefixes that are appended to the
 * TUN inbounds in the caller's options. Each early exit prints its reason and returns an empty
 * list without touching the options, so a problem here does not stop a connect.
 */
#include "engine/backend_exclusion.h"

#include "base/ip_address.h"
#include "base/quote.h"
#include "base/strcat.h"
#include "base/text.h"
#include "engine/console.h"
#include "net/url_parts.h"

namespace vx::engine {

std::string BackendHost(std::string_view base_url) {
  std::string url(TrimSpace(base_url));
  if (url.empty()) return {};
  // Without a scheme, "example.com:8080" could have its host taken for one, so the default is
  // added before parsing.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  Result<net::UrlParts> parts = net::ParseUrlParts(url);
  // An unparsable URL looks the same to the caller as a blank one: no host.
  if (!parts.ok()) return {};
  return parts->host;
}

std::vector<std::string> ExcludeBackendFromTun(const Context& ctx, proxyengine::Options& options,
                                               std::string_view base_url,
                                               ProxyEndpointResolver& resolver,
                                               const ConsoleSink& console) {
  const std::string host = BackendHost(base_url);
  if (host.empty()) {
    PrintLine(console,
              StrCat("split-tunnel: 后端地址为空(server=", QuoteText(base_url), ")，跳过路由排除"));
    return {};
  }
  std::vector<IpAddress> addresses;
  // A literal address needs no lookup, so the resolver is asked only about names.
  if (std::optional<IpAddress> literal = IpAddress::Parse(host)) {
    addresses.push_back(*literal);
  } else {
    LookupResult found = resolver.LookupNetIP(ctx, "ip", host);
    if (found.error) {
      PrintLine(console, StrCat("split-tunnel: 解析后端 ", host,
                                " 失败(跳过，不影响连接): ", found.error.text()));
      return {};
    }
    addresses = std::move(found.addresses);
  }
  std::vector<std::string> prefixes;
  for (const IpAddress& a : addresses) {
    const IpAddress plain = a.Unmap();
    if (plain.Is4()) {
      prefixes.push_back(IpPrefix(plain, 32).ToString());
    } else if (plain.Is6()) {
      prefixes.push_back(IpPrefix(plain, 128).ToString());
    }
  }
  // Reached when a lookup succeeds but yields no usable address.
  if (prefixes.empty()) {
    PrintLine(console, StrCat("split-tunnel: 后端 ", host, " 无有效 IP，跳过路由排除"));
    return {};
  }
  int tuns = 0;
  for (proxyengine::InboundOptions& in : options.inbounds) {
    if (in.type != "tun") continue;
    ++tuns;
    // Appends after the entries already there and does not look for duplicates, so a second call
    // on the same options would add the prefixes again.
    in.route_exclude_address.insert(in.route_exclude_address.end(), prefixes.begin(),
                                    prefixes.end());
  }
  // The prefixes are dropped here, so a non-empty result means at least one TUN inbound was
  // changed.
  if (tuns == 0) {
    PrintLine(console, StrCat("split-tunnel: 未找到 tun inbound，后端 ", host, " 排除未生效"));
    return {};
  }
  std::string list = "[";
  for (size_t i = 0; i < prefixes.size(); ++i) list += (i ? " " : "") + prefixes[i];
  list += "]";
  PrintLine(console, StrCat("split-tunnel: 已把后端 ", host, " 的 ", prefixes.size(),
                            " 个 IP 排除出 ", tuns, " 个 tun 路由(改走直连) → ", list));
  return prefixes;
}

}  // namespace vx::engine
