// "socks": a SOCKS5 server, without authentication or with a username and
// password. Streams through CONNECT; datagrams through UDP ASSOCIATE, whose
// relay the server names (a server that refuses it cannot carry UDP).
#pragma once

#include "proxyengine/outbound.h"
#include "proxyengine/proxy_peer.h"

namespace vx::proxyengine {

class SocksOutbound final : public AuthenticatedProxyOutbound {
 public:
  SocksOutbound(std::string tag, ProxyServer server, std::string username, std::string password)
      : AuthenticatedProxyOutbound("socks", std::move(tag), std::move(server), std::move(username),
                                   std::move(password)) {}

  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;
};

// The client's handshake on a new connection to a server: greets,
// authenticates (when `username` is not empty) and sends one request
// (CONNECT 1, UDP ASSOCIATE 3); the address the server bound comes back.
// Reads nothing past the server's reply.
Result<Destination> SocksHandshake(const Context& ctx, Stream& s, const std::string& username,
                                   const std::string& password, char command, const Destination& d);

}  // namespace vx::proxyengine
