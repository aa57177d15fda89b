// Every proxy server a configuration names, resolved to addresses before
// the proxy engine starts, so that the hotspot controller can pin routes
// to them.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "engine/endpoint_set.h"
#include "engine/options.h"
#include "engine/prepare/proxy_config_outline.h"

namespace vx::engine {

// The codes of EndpointPreparationError.
inline constexpr std::string_view kEndpointConfigInvalid = "config_invalid";
inline constexpr std::string_view kEndpointDynamicUnsupported = "dynamic_endpoint_unsupported";
inline constexpr std::string_view kEndpointAddressMissing = "endpoint_address_missing";
inline constexpr std::string_view kEndpointPortMissing = "endpoint_port_missing";
inline constexpr std::string_view kEndpointResolveFailed = "endpoint_resolve_failed";
inline constexpr std::string_view kEndpointResolvePartial = "endpoint_resolve_partial";
inline constexpr std::string_view kEndpointResolveEmpty = "endpoint_resolve_empty";

// Rides on the error: "proxy endpoint preparation failed: <code>" (the
// cause, a host's look-up failure say, stays apart from the text).
struct EndpointPreparationError final : ErrorDetail {
  std::string code;
  std::string outbound_type;  // empty for config_invalid
  Error err;
};
Error MakeEndpointPreparationError(std::string_view code, std::string_view outbound_type,
                                   const Error& cause = {});

// Trimmed, without surrounding brackets or one trailing dot, lower case.
std::string NormalizeEndpointHost(std::string_view host);

// One resolution: each host name looked up once, the pairs without
// duplicates.
class EndpointCollector {
 public:
  explicit EndpointCollector(ProxyEndpointResolver* resolver) : resolver_(resolver) {}

  Error Add(const Context& ctx, std::string_view type, std::string_view host, uint16_t port);
  const std::set<AddrPort>& pairs() const { return pairs_; }

 private:
  ProxyEndpointResolver* resolver_;
  std::map<std::string, std::vector<IpAddress>, std::less<>> cache_;
  std::set<AddrPort> pairs_;
};

// The outbound types that carry the standard pair "server" and
// "server_port".
bool HasStandardServerPair(std::string_view type);

// Outbounds in order (skipped, refused as dynamic, or added), then
// endpoints; the first failure ends it.
Result<EndpointSet> ResolveEndpointSet(const Context& ctx, const ProxyConfigOutline& config,
                                       ProxyEndpointResolver* resolver);
// The document through the proxy engine's reader first (config_invalid
// when it refuses).
Result<EndpointSet> ResolveEndpointSetFromConfig(const Context& ctx, std::string_view config,
                                                 const ProxyConfigReader& reader,
                                                 ProxyEndpointResolver* resolver);

}  // namespace vx::engine
