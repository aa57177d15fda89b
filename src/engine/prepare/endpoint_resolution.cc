/*
 * Collects the address and port pairs of the proxy servers in a configuration, and gives either
 * the whole set or an error. The document goes through the reader into an outline;
 * ResolveEndpointSet walks its outbounds and then its endpoints, feeding one EndpointCollector.
 * The collector takes literals directly and looks names up through the resolver, sharing its cache
 * and pair set across the walk. Failures past the reader carry a code and the type of the entry
 * that caused them.
 */
#include "engine/prepare/endpoint_resolution.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/strcat.h"
#include "base/text.h"

namespace vx::engine {
namespace {

// Passed over without an error. A type in neither this list nor kServerPair is refused as dynamic,
// so a new outbound type has to be added to one of them before configurations with it can resolve.
constexpr std::array<std::string_view, 5> kSkipped = {"dns", "block", "direct", "urltest",
                                                      "selector"};
constexpr std::array<std::string_view, 14> kServerPair = {
    "anytls",    "http",  "hysteria", "hysteria2", "naive", "shadowsocks", "shadowsocksr",
    "shadowtls", "socks", "ssh",      "trojan",    "tuic",  "vless",       "vmess"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool DropEnclosingBrackets(std::string& s) {
  // The size test keeps a lone bracket from counting as both ends.
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    s = s.substr(1, s.size() - 2);
    return true;
  }
  return false;
}

}  // namespace

Error MakeEndpointPreparationError(std::string_view code, std::string_view outbound_type,
                                   const Error& cause) {
  // The cause is kept twice: in the detail for readers of EndpointPreparationError, and as the
  // cause of the returned error.
  auto detail = std::make_shared<EndpointPreparationError>();
  detail->code = std::string(code);
  detail->outbound_type = std::string(outbound_type);
  detail->err = cause;
  std::string text = code.empty() ? std::string("proxy endpoint preparation failed")
                                  : StrCat("proxy endpoint preparation failed: ", code);
  return WithDetail(std::move(detail), code, std::move(text), cause);
}

std::string NormalizeEndpointHost(std::string_view host) {
  std::string s(TrimSpace(host));
  // Brackets around a trailing dot and a dot after brackets both occur.
  DropEnclosingBrackets(s);
  // "[Example.com.]" loses its brackets first and "[::1]." its dot first, hence the bracket step
  // on both sides. One dot goes at most: "a.." becomes "a.".
  if (!s.empty() && s.back() == '.') s.pop_back();
  DropEnclosingBrackets(s);
  return ToLowerAscii(s);
}

bool HasStandardServerPair(std::string_view type) { return In(kServerPair, type); }

// Adds nothing to the pairs when it fails: a name's addresses are all checked before the first is
// inserted.
Error EndpointCollector::Add(const Context& ctx, std::string_view type, std::string_view host,
                             uint16_t port) {
  const std::string name = NormalizeEndpointHost(host);
  if (name.empty()) return MakeEndpointPreparationError(kEndpointAddressMissing, type);
  if (port == 0) return MakeEndpointPreparationError(kEndpointPortMissing, type);

  if (std::optional<IpAddress> literal = IpAddress::Parse(name)) {
    // Unmapped before it is stored, so that an IPv4 address and its IPv4-mapped IPv6 form make one
    // pair.
    const IpAddress ip = literal->Unmap();
    if (!ip.Zone().empty()) return MakeEndpointPreparationError(kEndpointResolvePartial, type);
    pairs_.insert({ip, port});
    return {};
  }
  // The key is the normalized name without type or port. Two outbounds to one host on ports 443
  // and 8443, with two addresses found, cost one look-up and give four pairs.
  auto cached = cache_.find(name);
  if (cached == cache_.end()) {
    if (resolver_ == nullptr) {
      return MakeEndpointPreparationError(kEndpointResolveFailed, type,
                                          MakeError("no resolver for proxy endpoints"));
    }
    LookupResult found = resolver_->LookupNetIP(ctx, "ip", name);
    // Addresses that come with an error are not used: the list may be incomplete, and a server
    // address left out would get no pinned route.
    if (found.error) {
      return MakeEndpointPreparationError(
          found.addresses.empty() ? kEndpointResolveFailed : kEndpointResolvePartial, type,
          found.error);
    }
    if (found.addresses.empty()) return MakeEndpointPreparationError(kEndpointResolveEmpty, type);
    std::vector<IpAddress> addresses;
    for (const IpAddress& a : found.addresses) {
      const IpAddress ip = a.Unmap();
      // One unusable address refuses the whole answer instead of being dropped, for the same
      // reason.
      if (!ip.IsValid() || !ip.Zone().empty()) {
        return MakeEndpointPreparationError(kEndpointResolvePartial, type);
      }
      if (std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) {
        addresses.push_back(ip);
      }
    }
    cached = cache_.emplace(name, std::move(addresses)).first;
  }
  for (const IpAddress& ip : cached->second) pairs_.insert({ip, port});
  return {};
}

Result<EndpointSet> ResolveEndpointSet(const Context& ctx, const ProxyConfigOutline& config,
                                       ProxyEndpointResolver* resolver) {
  EndpointCollector collector(resolver);
  for (const OutboundOutline& o : config.outbounds) {
    if (In(kSkipped, o.type)) continue;
    // Comes before the pair check because both types are in kServerPair; with server_ports set,
    // the single server_port does not describe where traffic goes.
    if ((o.type == "hysteria" || o.type == "hysteria2") && !o.server_ports.empty()) {
      return MakeEndpointPreparationError(kEndpointDynamicUnsupported, o.type);
    }
    if (!HasStandardServerPair(o.type)) {
      return MakeEndpointPreparationError(kEndpointDynamicUnsupported, o.type);
    }
    if (Error err = collector.Add(ctx, o.type, o.server, o.server_port)) return err;
  }
  for (const EndpointOutline& e : config.endpoints) {
    // Without the test for peers, an endpoint that names no server would pass through the loop
    // below unnoticed.
    if (e.type != "wireguard" || e.peers.empty()) {
      return MakeEndpointPreparationError(kEndpointDynamicUnsupported, e.type);
    }
    for (const PeerOutline& peer : e.peers) {
      if (Error err = collector.Add(ctx, e.type, peer.address, peer.port)) return err;
    }
  }
  return NewEndpointSet(collector.pairs());
}

Result<EndpointSet> ResolveEndpointSetFromConfig(const Context& ctx, std::string_view config,
                                                 const ProxyConfigReader& reader,
                                                 ProxyEndpointResolver* resolver) {
  // An absent reader is turned into a failed parse, so it leaves as config_invalid with its own
  // cause.
  Result<ProxyConfigOutline> parsed =
      reader ? reader(config)
             : Result<ProxyConfigOutline>(MakeError("proxy_config_reader_missing",
                                                    "no proxy engine configuration reader"));
  if (!parsed.ok()) return MakeEndpointPreparationError(kEndpointConfigInvalid, "", parsed.error());
  return ResolveEndpointSet(ctx, *parsed, resolver);
}

}  // namespace vx::engine
