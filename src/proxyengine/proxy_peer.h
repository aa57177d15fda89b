// What the proxy outbounds share: the server they dial, the destination
// they name to it, exact reads of a handshake, and a handshake cut short
// when its context ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "proxyengine/outbound.h"
#include "proxyengine/stream.h"

namespace vx::proxyengine {

struct ProxyServer {
  std::string host;  // a name or an IPv4 literal
  std::uint16_t port = 0;
};

// An outbound that dials a proxy server, with a username and password when
// one is given.
class AuthenticatedProxyOutbound : public Outbound {
 protected:
  AuthenticatedProxyOutbound(std::string type, std::string tag, ProxyServer server,
                             std::string username, std::string password)
      : Outbound(std::move(type), std::move(tag)),
        server_(std::move(server)),
        username_(std::move(username)),
        password_(std::move(password)) {}

  ProxyServer server_;
  std::string username_;
  std::string password_;
};

// A new connection (TCP) or connected socket (UDP) to the server.
Result<std::unique_ptr<SocketStream>> DialServer(const Context& ctx, const ProxyServer& server,
                                                 int protocol);

// Where the outside world answers `d` for `protocol`: the address a peer
// must be told. A destination nobody answers is refused here, so nothing
// is asked of a peer for it.
Result<Destination> PeerDestination(const Destination& d, int protocol);

// Fills `buf` whole; the end of the stream first is an error.
Error ReadExact(Stream& s, std::span<char> buf);

// Aborts `s` when `ctx` ends while the guard lives; Finish gives the
// context's error once it has (the handshake's own error otherwise).
class HandshakeGuard {
 public:
  HandshakeGuard(const Context& ctx, Stream& s);
  Error Finish(const Error& err, std::string_view what) const;

 private:
  const Context& ctx_;
  std::stop_callback<std::function<void()>> stop_;
};

// The destination as SOCKS5 writes it: ATYP 1, the address, the port.
std::string SocksAddress(const Destination& d);
// Reads a SOCKS5 address (ATYP 1, 3 or 4) at the front of `bytes`; its
// length, or nullopt when it is malformed or cut short.
std::optional<std::size_t> SocksAddressLength(std::string_view bytes);

}  // namespace vx::proxyengine
