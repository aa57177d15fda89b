// The proxy engine's configuration document as this engine reads it: the
// inbounds, outbounds, endpoints, DNS, final route and local API. Keys it
// does not know are ignored; a known key of the wrong type, an unknown
// type, a repeated tag or a selector member that names no outbound refuse
// the whole document. The parsed options are plain values the caller may
// edit before creating an instance (the driver appends to a TUN inbound's
// route_exclude_address).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "win/guid.h"

namespace vx::proxyengine {

// A datagram flow's silence before it ends.
inline constexpr std::chrono::milliseconds kDefaultUdpTimeout = std::chrono::minutes(5);

struct InboundOptions {
  std::string type;
  std::string tag;
  // The "tun" type.
  std::string interface_name;        // empty: the default name
  std::vector<std::string> address;  // "172.19.0.1/30"
  bool auto_route = false;
  std::vector<std::string> route_exclude_address;  // prefixes ("1.2.3.4/32")
  // Not read from the document: how long a datagram flow may stay silent
  // both ways before it is dropped (datagrams have no end of their own).
  std::chrono::milliseconds udp_timeout = kDefaultUdpTimeout;
  // Not read from the document: the GUID the adapter is created with, so
  // a journal written before it existed can name it; none: a fresh one.
  std::optional<win::GUID> requested_guid;
};

struct OutboundOptions {
  std::string type;
  std::string tag;
  std::string server;
  std::uint16_t server_port = 0;
  std::vector<std::string> server_ports;
  // "selector".
  std::vector<std::string> outbounds;
  std::string default_member;
  // "socks" and "http": credentials (empty: none); "socks" also "version".
  std::string username;
  std::string password;  // "shadowsocks" too
  std::string version;
  // "shadowsocks".
  std::string method;
};

struct PeerOptions {
  std::string address;
  std::uint16_t port = 0;
};

struct EndpointOptions {
  std::string type;
  std::string tag;
  std::vector<PeerOptions> peers;  // "wireguard"
};

struct ClashApiOptions {
  std::string external_controller;  // "127.0.0.1:9090"
  std::string secret;
};

struct Options {
  std::vector<InboundOptions> inbounds;
  std::vector<OutboundOptions> outbounds;
  std::vector<EndpointOptions> endpoints;
  bool has_dns = false;
  std::string route_final;
  std::optional<ClashApiOptions> clash_api;
};

// Error code of every refusal.
inline constexpr std::string_view kOptionsInvalid = "options_invalid";

Result<Options> ParseOptions(std::string_view document);

}  // namespace vx::proxyengine
