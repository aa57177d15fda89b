// What the engine reads of a proxy engine configuration, as the proxy
// engine's own configuration reader parsed it: the type, tag and server of
// each outbound and endpoint.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vx::engine {

struct OutboundOutline {
  std::string type;
  std::string tag;
  std::string server;  // the standard server pair, when the type has one
  uint16_t server_port = 0;
  std::vector<std::string> server_ports;  // port hopping ("hysteria", "hysteria2")
};

struct PeerOutline {
  std::string address;
  uint16_t port = 0;
};

struct EndpointOutline {
  std::string type;
  std::string tag;
  std::vector<PeerOutline> peers;  // "wireguard"
};

struct ProxyConfigOutline {
  std::vector<OutboundOutline> outbounds;
  std::vector<EndpointOutline> endpoints;
};

// The proxy engine's configuration reader: the document's outline, or its
// refusal.
using ProxyConfigReader = std::function<Result<ProxyConfigOutline>(std::string_view config)>;

// The outline as the embedded proxy engine's reader parses the document.
Result<ProxyConfigOutline> EmbeddedConfigOutline(std::string_view config);

}  // namespace vx::engine
