/*
 * Shared steps for outbounds that reach a destination through a proxy server: dialing the server,
 * preparing the destination, reading exact lengths, tying a handshake to its context, and coding
 * addresses in SOCKS form.
 */
#include "proxyengine/proxy_peer.h"

#include "base/strcat.h"
#include "proxyengine/name_lookup.h"
#include "proxyengine/sockaddr.h"
#include "win/outside.h"
#include "win/winsock.h"

namespace vx::proxyengine {

Result<std::unique_ptr<SocketStream>> DialServer(const Context& ctx, const ProxyServer& server,
                                                 int protocol) {
  auto address = LookupIpv4(server.host);
  if (!address) return address.error();
  return Dial(ctx, protocol, *address, server.port);
}

Result<Destination> PeerDestination(const Destination& d, int protocol) {
  if (!d.address.Unmap().Is4()) {
    return MakeError(StrCat("destination ", d.address.ToString(), ": IPv4 only"));
  }
  auto mapped = win::ResolveOutsideDestination(ToSockaddr(d.address, d.port), protocol);
  if (!mapped.ok()) {
    return SocketError(
        StrCat(protocol == win::IPPROTO_UDP ? "udp " : "tcp ", d.address.ToString(), ":", d.port),
        mapped.error);
  }
  // The result may differ from d in both address and port, so callers must use it in place of d.
  return Destination{FromSockaddr(mapped.value), win::PortFromNetwork(mapped.value.sin_port)};
}

Error ReadExact(Stream& s, std::span<char> buf) {
  while (!buf.empty()) {
    auto n = s.Read(buf);
    if (!n) return n.error();
    // A read of zero bytes is the end of the stream, an error here because bytes are still owed.
    if (*n == 0) return MakeError("unexpected EOF");
    buf = buf.subspan(*n);
  }
  return {};
}

// Cancelling ctx aborts the stream, which ends a handshake blocked in a read. The guard keeps
// references, so s and ctx must outlive it.
HandshakeGuard::HandshakeGuard(const Context& ctx, Stream& s)
    : ctx_(ctx), stop_(ctx.StopToken(), std::function<void()>([&s] { s.Abort(); })) {}

Error HandshakeGuard::Finish(const Error& err, std::string_view what) const {
  // The context's error goes first: after a cancel, err is often just the result of the abort.
  if (Error done = ctx_.Err()) return Wrap(done, what);
  if (err) return Wrap(err, what);
  return {};
}

std::string SocksAddress(const Destination& d) {
  auto a = d.address.Unmap().As4();
  std::string out = {'\x01'};
  out.append(reinterpret_cast<const char*>(a.data()), 4);
  out.push_back(static_cast<char>(d.port >> 8));
  out.push_back(static_cast<char>(d.port & 0xff));
  return out;
}

std::optional<std::size_t> SocksAddressLength(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::size_t n = 0;
  switch (bytes[0]) {
    case 1:
      n = 1 + 4 + 2;
      break;
    case 4:
      n = 1 + 16 + 2;
      break;
    case 3:
      if (bytes.size() < 2) return std::nullopt;
      // Without the unsigned cast, a name length above 127 could turn negative. An 11-byte name
      // gives 2 + 11 + 2 = 15.
      n = 2 + static_cast<unsigned char>(bytes[1]) + 2;
      break;
    default:
      return std::nullopt;
  }
  if (bytes.size() < n) return std::nullopt;
  return n;
}

}  // namespace vx::proxyengine
