/*
 * Reaches destinations through a SOCKS5 server. Both dials open a TCP connection and run
 * SocksHandshake on it, which greets, authenticates and makes one request. For a stream that same
 * connection then carries the data. For datagrams it stays open as the control connection, while
 * the packets travel over a second, UDP socket to the relay named in the reply. SocksPacketLink
 * owns both sockets and adds and strips the header around each datagram.
 */
#include "proxyengine/socks_outbound.h"

#include <array>
#include <cstring>

#include "base/strcat.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

constexpr char kVersion = 5;
constexpr char kConnect = 1;
constexpr char kUdpAssociate = 3;
constexpr char kNoAuth = 0;
constexpr char kUserPass = 2;

// Covers the failure codes SOCKS5 defines; 0 means success and does not get here.
const char* ReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown error";
  }
}

// Acts on the method the server chose from the greeting. Without authentication nothing is
// exchanged and the request can follow at once.
Error Authenticate(Stream& s, char method, const std::string& user, const std::string& pass) {
  if (method == kNoAuth) return {};
  if (method != kUserPass) {
    // 0xFF is the server's refusal of every method offered. The cast through unsigned char prints
    // other codes as 128 to 254 where char is signed, not as negative numbers.
    return MakeError(method == '\xff'
                         ? "no acceptable authentication method"
                         : StrCat("unsupported authentication method ",
                                  static_cast<int>(static_cast<unsigned char>(method))));
  }
  // Each length travels in a single byte, so 256 would go out as 0.
  if (user.size() > 255 || pass.size() > 255) return MakeError("username or password too long");
  // The leading 1 is the version of this sub-negotiation, not of SOCKS. User "bob" with password
  // "pw" gives 01 03 b o b 02 p w.
  std::string msg = {'\x01', static_cast<char>(user.size())};
  msg += user;
  msg.push_back(static_cast<char>(pass.size()));
  msg += pass;
  if (Error err = s.Write(msg)) return err;
  std::array<char, 2> reply;
  if (Error err = ReadExact(s, reply)) return err;
  if (reply[1] != 0) return MakeError("authentication failed");
  return {};
}

}  // namespace

Result<Destination> SocksHandshake(const Context& ctx, Stream& s, const std::string& username,
                                   const std::string& password, char command,
                                   const Destination& d) {
  HandshakeGuard guard(ctx, s);
  // A lambda, so that each early return inside still passes through guard.Finish below.
  auto step = [&]() -> Result<Destination> {
    std::string hello = {kVersion, '\x01', kNoAuth};
    // The second byte counts the methods offered: 05 01 00 without a username, 05 02 00 02 with
    // one.
    if (!username.empty()) hello = {kVersion, '\x02', kNoAuth, kUserPass};
    if (Error err = s.Write(hello)) return err;
    std::array<char, 2> chosen;
    if (Error err = ReadExact(s, chosen)) return err;
    if (chosen[0] != kVersion) return MakeError("unexpected protocol version");
    if (Error err = Authenticate(s, chosen[1], username, password)) return err;
    std::string request = {kVersion, command, '\0'};
    request += SocksAddress(d);
    if (Error err = s.Write(request)) return err;
    // Version, reply code, a reserved byte and the type of the address that follows. The address's
    // length depends on that type, so it cannot be read in the same step.
    std::array<char, 4> head;
    if (Error err = ReadExact(s, head)) return err;
    if (head[1] != 0) return MakeError(ReplyText(static_cast<unsigned char>(head[1])));
    // The bound address: IPv4, a name or IPv6; only IPv4 is of use here.
    std::string bound(1, head[3]);
    // What remains after the type, port included: 6 bytes for IPv4, 18 for IPv6. 0 stands for a
    // name, whose length comes next, or for an unknown type.
    std::size_t rest = head[3] == 1 ? 4 + 2 : head[3] == 4 ? 16 + 2 : 0;
    if (head[3] == 3) {
      std::array<char, 1> len;
      if (Error err = ReadExact(s, len)) return err;
      // A name of 11 bytes leaves 13 to read. The length byte itself is not kept in `bound`.
      rest = static_cast<unsigned char>(len[0]) + 2;
    } else if (rest == 0) {
      return MakeError("malformed reply");
    }
    bound.resize(1 + rest);
    // Reads exactly to the end of the reply, even for an address that is not used: a byte left
    // over would be taken for tunnelled data, and so would one read too few.
    if (Error err = ReadExact(s, std::span<char>(bound).subspan(1))) return err;
    Destination out;
    // For a name or IPv6 the address in `out` stays at its default and only the port is filled in.
    if (head[3] == 1) {
      std::array<std::uint8_t, 4> a;
      std::memcpy(a.data(), bound.data() + 1, 4);
      out.address = IpAddress::V4(a);
    }
    // The port is the last two bytes, high byte first: 04 38 is 4 * 256 + 56 = 1080. The casts
    // keep bytes above 127 from turning negative.
    out.port = static_cast<std::uint16_t>(static_cast<unsigned char>(bound[bound.size() - 2]) << 8 |
                                          static_cast<unsigned char>(bound.back()));
    return out;
  };
  auto r = step();
  const char* what = command == kConnect ? "connect" : "udp associate";
  if (Error err = guard.Finish(r ? Error() : r.error(),
                               StrCat("socks5 ", what, " ", d.address.ToString(), ":", d.port))) {
    return err;
  }
  return r;
}

Result<std::unique_ptr<Stream>> SocksOutbound::DialStream(const Context& ctx,
                                                          const Destination& d) {
  auto to = PeerDestination(d, win::IPPROTO_TCP);
  if (!to) return to.error();
  auto s = DialServer(ctx, server_, win::IPPROTO_TCP);
  if (!s) return s.error();
  // For CONNECT the bound address is of no use; only success or failure counts.
  auto bound = SocksHandshake(ctx, **s, username_, password_, kConnect, *to);
  if (!bound) return bound.error();
  return std::unique_ptr<Stream>(std::move(*s));
}

namespace {

// Datagrams through the server's relay, each behind the SOCKS5 UDP header.
// The association lives as long as its control connection.
class SocksPacketLink final : public PacketLink {
 public:
  SocksPacketLink(std::unique_ptr<SocketStream> control, std::unique_ptr<SocketStream> relay,
                  std::string header)
      : control_(std::move(control)), relay_(std::move(relay)), header_(std::move(header)) {}
  ~SocksPacketLink() override { Abort(); }

  Result<std::string> Receive() override {
    for (;;) {
      auto d = relay_->Receive();
      if (!d) return d.error();
      // RSV RSV FRAG, then the source; fragments are not reassembled.
      if (d->size() < 3 || (*d)[2] != 0) continue;
      // The address starts after the 3 header bytes. An IPv4 source takes 1 + 4 + 2 = 7, so the
      // payload begins at byte 10. A packet whose address cannot be parsed is skipped, and the
      // loop waits for the next.
      auto n = SocksAddressLength(std::string_view(*d).substr(3));
      if (!n) continue;
      return d->substr(3 + *n);
    }
  }
  Error Send(std::string_view datagram) override {
    std::string packet;
    packet.reserve(header_.size() + datagram.size());
    // Header and payload are joined because one Send makes one datagram; sent apart, they would
    // arrive as two packets.
    packet += header_;
    packet += datagram;
    return relay_->Send(packet);
  }
  void Abort() override {
    relay_->Abort();
    control_->Abort();
  }

 private:
  std::unique_ptr<SocketStream> control_;
  std::unique_ptr<SocketStream> relay_;
  std::string header_;
};

}  // namespace

Result<std::unique_ptr<PacketLink>> SocksOutbound::DialPacket(const Context& ctx,
                                                              const Destination& d) {
  auto to = PeerDestination(d, win::IPPROTO_UDP);
  if (!to) return to.error();
  // TCP although the link carries datagrams: the association is requested over this connection and
  // ends with it.
  auto control = DialServer(ctx, server_, win::IPPROTO_TCP);
  if (!control) return control.error();
  // The datagrams' source is not known before they are sent: 0.0.0.0:0.
  auto bound = SocksHandshake(ctx, **control, username_, password_, kUdpAssociate,
                              Destination{IpAddress::V4({0, 0, 0, 0}), 0});
  if (!bound) return bound.error();
  // A relay named as "any address" is the server's own.
  ProxyServer relay{bound->address.Unmap().Is4() && !bound->address.IsUnspecified()
                        ? bound->address.ToString()
                        : server_.host,
                    bound->port};
  auto socket = DialServer(ctx, relay, win::IPPROTO_UDP);
  // Returning here also drops the control connection, so no association is left behind on the
  // server.
  if (!socket) return Wrap(socket.error(), "socks5 udp relay");
  // Two reserved bytes and fragment number 0, meaning a whole datagram, then the destination. The
  // link serves a single destination, so the header is built once and reused for each Send.
  std::string header = {'\0', '\0', '\0'};
  header += SocksAddress(*to);
  // Both sockets move into the link, which keeps the control connection open for as long as
  // datagrams may flow.
  return std::unique_ptr<PacketLink>(std::make_unique<SocksPacketLink>(
      std::move(*control), std::move(*socket), std::move(header)));
}

}  // namespace vx::proxyengine
