#include "proxyengine/shadowsocks_outbound.h"

#include "base/random.h"
#include "base/strcat.h"
#include "proxyengine/shadowsocks_stream.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

// What the system holds of our sealed bytes toward the server. Once the
// server's window is full a deeper queue only waits behind it, and a server
// on this machine's stack then pushes our queued bytes through on the time
// of its own reads, which slows it. A chunk and a half keeps it fed; less
// leaves more of each busy flow waiting in the relay's buffers.
constexpr int kServerSendBuffer = 24 * 1024;

// A cipher under a fresh salt; the salt comes back in `salt`.
Result<AeadCipher> SaltedCipher(const ShadowsocksMethod& m, const std::string& key,
                                std::string* salt) {
  auto s = RandomBytes(m.key_size);
  if (!s) return s.error();
  auto subkey = ShadowsocksSubkey(m, key, *s);
  if (!subkey) return subkey.error();
  *salt = std::move(*s);
  return AeadCipher::New(m, *subkey);
}

class ShadowsocksPacketLink final : public PacketLink {
 public:
  ShadowsocksPacketLink(std::unique_ptr<SocketStream> s, const ShadowsocksMethod& m,
                        const std::string& key, std::string address)
      : s_(std::move(s)), method_(m), key_(key), address_(std::move(address)) {}
  ~ShadowsocksPacketLink() override { Abort(); }

  Result<std::string> Receive() override {
    for (;;) {
      auto d = s_->Receive();
      if (!d) return d.error();
      // A packet that does not open, or holds no address, is dropped.
      if (d->size() < method_.key_size + kAeadTagSize) continue;
      std::string_view packet = *d;
      auto subkey = ShadowsocksSubkey(method_, key_, packet.substr(0, method_.key_size));
      if (!subkey) return subkey.error();
      auto c = AeadCipher::New(method_, *subkey);
      if (!c) return c.error();
      std::string plain;
      if (c->Open(packet.substr(method_.key_size), plain)) continue;
      auto n = SocksAddressLength(plain);
      if (!n) continue;
      return plain.substr(*n);
    }
  }

  Error Send(std::string_view datagram) override {
    std::string packet;
    auto c = SaltedCipher(method_, key_, &packet);
    if (!c) return c.error();
    std::string plain = address_;
    plain += datagram;
    if (Error err = c->Seal(plain, packet)) return err;
    return s_->Send(packet);
  }

  void Abort() override { s_->Abort(); }

 private:
  std::unique_ptr<SocketStream> s_;
  ShadowsocksMethod method_;
  std::string key_;
  std::string address_;
};

}  // namespace

Result<std::unique_ptr<Stream>> ShadowsocksOutbound::DialStream(const Context& ctx,
                                                                const Destination& d) {
  auto to = PeerDestination(d, win::IPPROTO_TCP);
  if (!to) return to.error();
  auto s = DialServer(ctx, server_, win::IPPROTO_TCP);
  if (!s) return s.error();
  (*s)->SetSendBuffer(kServerSendBuffer);
  std::string salt;
  auto seal = SaltedCipher(method_, key_, &salt);
  if (!seal) return seal.error();
  auto stream = std::make_unique<ShadowsocksStream>(std::move(*s), method_, key_, std::move(*seal),
                                                    std::move(salt));
  // The destination goes first, in a chunk of its own: the server connects
  // before anything else is sent.
  HandshakeGuard guard(ctx, *stream);
  const std::string address = SocksAddress(*to);
  Error err = stream->Write(address);
  if (Error done = guard.Finish(
          err, StrCat("shadowsocks connect ", to->address.ToString(), ":", to->port))) {
    return done;
  }
  return std::unique_ptr<Stream>(std::move(stream));
}

Result<std::unique_ptr<PacketLink>> ShadowsocksOutbound::DialPacket(const Context& ctx,
                                                                    const Destination& d) {
  auto to = PeerDestination(d, win::IPPROTO_UDP);
  if (!to) return to.error();
  auto s = DialServer(ctx, server_, win::IPPROTO_UDP);
  if (!s) return s.error();
  return std::unique_ptr<PacketLink>(
      std::make_unique<ShadowsocksPacketLink>(std::move(*s), method_, key_, SocksAddress(*to)));
}

}  // namespace vx::proxyengine
