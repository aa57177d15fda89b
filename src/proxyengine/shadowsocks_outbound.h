// "shadowsocks" with an AEAD method: a stream (shadowsocks_stream.h) names
// the destination in its first chunk; each datagram is a salt and one
// sealed packet holding the destination and the payload.
#pragma once

#include "proxyengine/outbound.h"
#include "proxyengine/proxy_peer.h"
#include "proxyengine/shadowsocks_cipher.h"

namespace vx::proxyengine {

class ShadowsocksOutbound final : public Outbound {
 public:
  ShadowsocksOutbound(std::string tag, ProxyServer server, const ShadowsocksMethod& method,
                      std::string_view password)
      : Outbound("shadowsocks", std::move(tag)),
        server_(std::move(server)),
        method_(method),
        key_(ShadowsocksMasterKey(method, password)) {}

  Result<std::unique_ptr<Stream>> DialStream(const Context& ctx, const Destination& d) override;
  Result<std::unique_ptr<PacketLink>> DialPacket(const Context& ctx, const Destination& d) override;

 private:
  ProxyServer server_;
  ShadowsocksMethod method_;
  std::string key_;
};

}  // namespace vx::proxyengine
