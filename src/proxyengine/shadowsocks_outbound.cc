#include "proxyengine/shadowsocks_outbound.h"

#include <cstring>
#include <optional>

#include "base/random.h"
#include "base/strcat.h"
#include "win/winsock.h"

namespace vx::proxyengine {
namespace {

constexpr std::size_t kMaxChunk = 0x3FFF;
// How much of the peer's stream one read takes in.
constexpr std::size_t kReadSize = 64 * 1024;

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

class ShadowsocksStream final : public Stream {
 public:
  ShadowsocksStream(std::unique_ptr<SocketStream> s, const ShadowsocksMethod& m,
                    const std::string& key, AeadCipher seal)
      : s_(std::move(s)), method_(m), key_(key), seal_(std::move(seal)) {}
  ~ShadowsocksStream() override { Abort(); }

  // Seals `data` as chunks behind `prefix` (the salt, first) and sends it.
  Error Send(std::string prefix, std::string_view data) {
    std::string out = std::move(prefix);
    out.reserve(out.size() + data.size() + (data.size() / kMaxChunk + 1) * 2 * (kAeadTagSize + 1));
    while (!data.empty()) {
      std::size_t n = std::min(data.size(), kMaxChunk);
      const char len[2] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
      if (Error err = seal_.Seal(std::string_view(len, 2), out)) return err;
      if (Error err = seal_.Seal(data.substr(0, n), out)) return err;
      data.remove_prefix(n);
    }
    return s_->Write(out);
  }

  Result<std::size_t> Read(std::span<char> buf) override {
    while (plain_off_ == plain_.size()) {
      plain_.clear();
      plain_off_ = 0;
      auto opened = OpenNext();
      if (!opened) return opened.error();
      if (!*opened) {
        // More of the peer's bytes are needed.
        std::size_t at = in_.size();
        in_.resize(at + kReadSize);
        auto n = s_->Read(std::span<char>(in_.data() + at, kReadSize));
        in_.resize(at + (n ? *n : 0));
        if (!n) return n.error();
        if (*n == 0) {
          if (in_off_ == in_.size() && !length_) return std::size_t{0};
          return MakeError("shadowsocks: unexpected EOF inside a chunk");
        }
      }
    }
    std::size_t n = std::min(buf.size(), plain_.size() - plain_off_);
    std::memcpy(buf.data(), plain_.data() + plain_off_, n);
    plain_off_ += n;
    return n;
  }

  Error Write(std::span<const char> data) override {
    if (data.empty()) return {};
    return Send({}, std::string_view(data.data(), data.size()));
  }
  void CloseWrite() override { s_->CloseWrite(); }
  void Abort() override { s_->Abort(); }

 private:
  // Opens the next whole piece of `in_` (the salt, a length, a payload):
  // true when a payload came into `plain_` or a piece was taken, false
  // when more bytes are needed.
  Result<bool> OpenNext() {
    for (;;) {
      std::string_view in = std::string_view(in_).substr(in_off_);
      if (!open_) {
        if (in.size() < method_.key_size) return Compact(false);
        auto subkey = ShadowsocksSubkey(method_, key_, in.substr(0, method_.key_size));
        if (!subkey) return subkey.error();
        auto c = AeadCipher::New(method_, *subkey);
        if (!c) return c.error();
        open_.emplace(std::move(*c));
        in_off_ += method_.key_size;
        continue;
      }
      if (!length_) {
        if (in.size() < 2 + kAeadTagSize) return Compact(false);
        std::string len;
        if (Error err = open_->Open(in.substr(0, 2 + kAeadTagSize), len)) return err;
        length_ = (static_cast<unsigned char>(len[0]) << 8 | static_cast<unsigned char>(len[1])) &
                  kMaxChunk;
        in_off_ += 2 + kAeadTagSize;
        continue;
      }
      if (in.size() < *length_ + kAeadTagSize) return Compact(false);
      if (Error err = open_->Open(in.substr(0, *length_ + kAeadTagSize), plain_)) return err;
      in_off_ += *length_ + kAeadTagSize;
      length_.reset();
      return Compact(true);
    }
  }

  // Drops the bytes already opened once they are most of the buffer.
  bool Compact(bool result) {
    if (in_off_ > 0 && in_off_ * 2 >= in_.size()) {
      in_.erase(0, in_off_);
      in_off_ = 0;
    }
    return result;
  }

  std::unique_ptr<SocketStream> s_;
  ShadowsocksMethod method_;
  std::string key_;
  AeadCipher seal_;                 // the writer's
  std::optional<AeadCipher> open_;  // the reader's, once the peer's salt came
  std::string in_;
  std::size_t in_off_ = 0;
  std::optional<std::size_t> length_;
  std::string plain_;
  std::size_t plain_off_ = 0;
};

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
  std::string salt;
  auto seal = SaltedCipher(method_, key_, &salt);
  if (!seal) return seal.error();
  auto stream = std::make_unique<ShadowsocksStream>(std::move(*s), method_, key_, std::move(*seal));
  // The destination goes first, in a chunk of its own: the server connects
  // before anything else is sent.
  HandshakeGuard guard(ctx, *stream);
  Error err = stream->Send(std::move(salt), SocksAddress(*to));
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
