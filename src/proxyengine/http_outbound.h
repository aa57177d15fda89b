// "http": an HTTP proxy's CONNECT, with basic authentication when a
// username is given. Streams only: datagrams cannot go through it.
#pragma once

#include "proxyengine/outbound.h"
#include "proxyengine/proxy_peer.h"

namespace vx::proxyengine {

class HttpOutbound final : public AuthenticatedProxyOutbound {
 public:
  HttpOutbound(std::string tag, ProxyServer server, std::string username, std::string password)
      : AuthenticatedProxyOutbound("http", std::move(tag), std::move(server), std::move(username),
                                   std::move(password)) {}

  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;
};

// CONNECT to `to` on a new connection to the proxy, with basic
// authentication when `username` is not empty. Reads nothing past the
// proxy's answer, so the tunnel's first bytes stay in `s`.
Error HttpConnectHandshake(const Context& ctx, Stream& s, const Destination& to,
                           const std::string& username, const std::string& password);

}  // namespace vx::proxyengine
