/*
 * Reduces a proxy engine document to plain outline structs: the library parses the text, then
 * selected fields of each parsed outbound and endpoint are copied out.
 */
#include "engine/prepare/proxy_config_outline.h"

#include "proxyengine/options.h"

namespace vx::engine {

Result<ProxyConfigOutline> EmbeddedConfigOutline(std::string_view config) {
  Result<proxyengine::Options> parsed = proxyengine::ParseOptions(config);
  // The parser's refusal goes to the caller as it is, never with a partial outline.
  if (!parsed.ok()) return parsed.error();
  ProxyConfigOutline out;
  for (const proxyengine::OutboundOptions& o : parsed->outbounds) {
    out.outbounds.push_back({.type = o.type,
                             .tag = o.tag,
                             .server = o.server,
                             .server_port = o.server_port,
                             .server_ports = o.server_ports});
  }
  for (const proxyengine::EndpointOptions& e : parsed->endpoints) {
    EndpointOutline ep{.type = e.type, .tag = e.tag};
    // An endpoint carries its servers in a peer list, so one endpoint may yield several addresses,
    // or none.
    for (const proxyengine::PeerOptions& p : e.peers) {
      ep.peers.push_back({.address = p.address, .port = p.port});
    }
    out.endpoints.push_back(std::move(ep));
  }
  return out;
}

}  // namespace vx::engine
