/*
 * Opens a tunnel through an HTTP proxy: it dials the proxy, sends CONNECT for the destination's
 * address and checks the status line of the answer. On success the same stream is returned and
 * from then on carries the tunnel's own bytes. The handshake is a free function over any Stream,
 * with the dialling kept apart in DialStream.
 */
#include "proxyengine/http_outbound.h"

#include "base/base64.h"
#include "base/strcat.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

// A proxy's answer to CONNECT has no body: it ends with its empty line.
constexpr std::size_t kMaxAnswer = 16 * 1024;

// Reads the answer's head one byte at a time, so that no byte of the
// tunnel that may follow it is taken.
Result<std::string> ReadHead(Stream& s) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    // Tested before each read, so a head of exactly 16384 bytes still passes if it ends with the
    // empty line.
    if (head.size() >= kMaxAnswer) return MakeError("response head too long");
    if (Error err = ReadExact(s, std::span<char>(&c, 1))) return err;
    head.push_back(c);
  }
  return head;
}

}  // namespace

Error HttpConnectHandshake(const Context& ctx, Stream& s, const Destination& to,
                           const std::string& username, const std::string& password) {
  const std::string authority = StrCat(to.address.ToString(), ":", to.port);
  HandshakeGuard guard(ctx, s);
  // The exchange is a lambda so that each of its early returns still goes through guard.Finish
  // below, together with the label of the target.
  auto step = [&]() -> Error {
    std::string request =
        StrCat("CONNECT ", authority, " HTTP/1.1\r\nHost: ", authority, "\r\nUser-Agent: vx\r\n");
    // The username alone decides: a password without one is not sent. "user" and "pass" are joined
    // as "user:pass" and sent as "dXNlcjpwYXNz".
    if (!username.empty()) {
      request += StrCat("Proxy-Authorization: Basic ",
                        Base64Encode(StrCat(username, ":", password)), "\r\n");
    }
    request += "\r\n";
    if (Error err = s.Write(request)) return err;
    auto head = ReadHead(s);
    if (!head) return head.error();
    // "HTTP/1.1 200 Connection established"
    std::string_view line = std::string_view(*head).substr(0, head->find("\r\n"));
    // In the sample line the space is at index 8, so `status` is "200 Connection established". On
    // a refusal the same text, such as "407 Proxy Authentication Required", goes into the error.
    std::size_t space = line.find(' ');
    if (!line.starts_with("HTTP/1.") || space == std::string_view::npos) {
      return MakeError("malformed response");
    }
    std::string_view status = line.substr(space + 1);
    if (!status.starts_with("200")) return MakeError(StrCat("proxy answered ", status));
    return {};
  };
  return guard.Finish(step(), StrCat("http connect ", authority));
}

Result<std::unique_ptr<Stream>> HttpOutbound::DialStream(const Context& ctx, const Destination& d) {
  auto to = PeerDestination(d, win::IPPROTO_TCP);
  if (!to) return to.error();
  auto s = DialServer(ctx, server_, win::IPPROTO_TCP);
  if (!s) return s.error();
  // On failure the stream is still owned here and is destroyed with the return, so no half-open
  // tunnel reaches the caller.
  if (Error err = HttpConnectHandshake(ctx, **s, *to, username_, password_)) return err;
  return std::unique_ptr<Stream>(std::move(*s));
}

// Fails without contacting the proxy; the error names the outbound and the refused destination.
Result<std::unique_ptr<PacketLink>> HttpOutbound::DialPacket(const Context&, const Destination& d) {
  return MakeError(
      StrCat("http[", tag(), "]: UDP is not supported (", d.address.ToString(), ":", d.port, ")"));
}

}  // namespace vx::proxyengine
