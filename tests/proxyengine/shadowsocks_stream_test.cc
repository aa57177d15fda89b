// The shadowsocks stream over a scripted peer: a read hands out every whole
// chunk it has opened, as many as fit; chunks split anywhere across the
// peer's sends, read through buffers of any size, open exactly; a chunk
// cut off, tampered with or claiming more than 0x3FFF bytes fails; what is
// written is the salt and chunks of at most 0x3FFF bytes, in as few sends
// as fit. A read says the stream is drained only when it holds nothing
// whole and the peer had no more.
#include "proxyengine/shadowsocks_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "win/sockets/socket_helpers.h"

namespace vx::proxyengine {
namespace {

constexpr ShadowsocksMethod kMethod = {"aes-256-gcm", 32};

const std::string& MasterKey() {
  static const std::string key = ShadowsocksMasterKey(kMethod, "correct horse");
  return key;
}

AeadCipher CipherUnder(const std::string& salt) {
  auto subkey = ShadowsocksSubkey(kMethod, MasterKey(), salt);
  EXPECT_TRUE(subkey.ok());
  auto c = AeadCipher::New(kMethod, *subkey);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

// What a peer sends: its salt, then `plain` as chunks of the given sizes.
std::string PeerStream(const std::string& plain, const std::vector<std::size_t>& chunks) {
  const std::string salt(kMethod.key_size, 's');
  AeadCipher seal = CipherUnder(salt);
  std::string out = salt;
  std::size_t at = 0;
  for (std::size_t n : chunks) {
    const char len[2] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    EXPECT_FALSE(seal.Seal(std::string_view(len, 2), out));
    EXPECT_FALSE(seal.Seal(std::string_view(plain).substr(at, n), out));
    at += n;
  }
  EXPECT_EQ(at, plain.size());
  return out;
}

// The peer's side of the connection: its bytes arrive `piece` at a time
// (a read that takes less than it asked for has emptied it, as a socket's
// does); what the stream sends is kept, one entry per send.
class ScriptedPeer final : public Stream {
 public:
  ScriptedPeer(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  Result<std::size_t> Read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), piece_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    drained_ = n < buf.size();
    return n;
  }
  bool Drained() const override { return drained_; }
  Error Write(std::span<const char> data) override {
    sends->emplace_back(data.data(), data.size());
    return {};
  }
  void CloseWrite() override {}
  void Abort() override {}

  std::shared_ptr<std::vector<std::string>> sends = std::make_shared<std::vector<std::string>>();

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
  bool drained_ = false;
};

struct Opened {
  std::string stream;              // every byte it handed out
  std::string error;               // the error that ended it, empty at a clean end
  std::vector<std::size_t> reads;  // the size of each read
  std::vector<bool> drained;       // what the stream said after each
};

// Reads the stream to its end through a buffer of `read_size`.
Opened ReadAll(std::string peer_bytes, std::size_t piece, std::size_t read_size) {
  const std::string salt(kMethod.key_size, 'm');
  ShadowsocksStream stream(std::make_unique<ScriptedPeer>(std::move(peer_bytes), piece), kMethod,
                           MasterKey(), CipherUnder(salt), salt);
  Opened got;
  std::vector<char> buf(read_size);
  for (;;) {
    auto n = stream.Read(buf);
    if (!n) {
      got.error = n.error().text();
      return got;
    }
    if (*n == 0) return got;
    got.reads.push_back(*n);
    got.drained.push_back(stream.Drained());
    got.stream.append(buf.data(), *n);
  }
}

TEST(ShadowsocksStreamTest, OneReadHandsOutEveryWholeChunkThatFits) {
  const std::string plain = win::testing::Pattern(9000, 3);
  struct Case {
    std::size_t read_size;
    std::vector<std::size_t> reads;
  } cases[] = {
      {64 * 1024, {9000}},                     // all three chunks at once
      {3000, {3000, 3000, 3000}},              // the first two, then the third in parts
      {5000, {3000, 5000, 1000}},              // the third does not fit beside the first two
      {2500, {1000, 2000, 2500, 2500, 1000}},  // ... nor the second beside the first
  };
  const std::string peer = PeerStream(plain, {1000, 2000, 6000});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_size);
    Opened got = ReadAll(peer, peer.size(), c.read_size);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.stream == plain);
    EXPECT_EQ(got.reads, c.reads);
  }
}

TEST(ShadowsocksStreamTest, DrainedOnlyWithNothingWholeLeftAndThePeerEmptied) {
  const std::string plain = win::testing::Pattern(5 * 16383, 4);
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;
    std::size_t piece;
    std::size_t read_size;
    std::vector<bool> drained;
  } cases[] = {
      {"all of it in one read", {1000, 2000, 6000}, 1 << 20, 64 * 1024, {true}},
      // A chunk that did not fit, or a payload opened in place and not
      // yet handed out, is still to come without the peer sending more.
      {"chunks left behind", {1000, 2000, 6000}, 1 << 20, 2500, {false, false, false, false, true}},
      // The peer's stream is more than one read of it takes: it still has
      // bytes for the next.
      {"the peer not emptied",
       {16383, 16383, 16383, 16383, 16383},
       1 << 20,
       64 * 1024,
       {false, false, true}},
      {"the peer sending piece by piece", {1000, 2000}, 1500, 64 * 1024, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t total = 0;
    for (std::size_t n : c.chunks) total += n;
    Opened got = ReadAll(PeerStream(plain.substr(0, total), c.chunks), c.piece, c.read_size);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.stream.size(), total);
    EXPECT_EQ(got.drained, c.drained);
  }
}

TEST(ShadowsocksStreamTest, ChunksSplitAcrossArrivalsOpenExactly) {
  const std::vector<std::size_t> chunks = {16383, 1, 5000, 16383, 7};
  std::size_t total = 0;
  for (std::size_t n : chunks) total += n;
  const std::string plain = win::testing::Pattern(total, 11);
  const std::string peer = PeerStream(plain, chunks);
  // Pieces cutting the salt, a length, its tag and a payload, and pieces
  // larger than the stream's input holds.
  for (std::size_t piece : {1, 17, 18, 33, 1000, 16417, 1 << 20}) {
    for (std::size_t read_size : {1, 1000, 16383, 64 * 1024}) {
      SCOPED_TRACE(testing::Message() << "piece " << piece << ", read " << read_size);
      Opened got = ReadAll(peer, piece, read_size);
      EXPECT_EQ(got.error, "");
      ASSERT_EQ(got.stream.size(), plain.size());
      EXPECT_TRUE(got.stream == plain);
    }
  }
}

TEST(ShadowsocksStreamTest, BrokenStreamsFailAndWholeOnesEnd) {
  const std::string plain = win::testing::Pattern(3000, 5);
  const std::string peer = PeerStream(plain, {1000, 2000});
  std::string tampered = peer;
  tampered[kMethod.key_size + 2 + kAeadTagSize + 10] ^= 1;  // in the first payload
  // A length with the reserved high bits set, sealed as if valid, and a
  // payload of the length without them: dropping the bits would open it.
  std::string over_limit(kMethod.key_size, 's');
  {
    AeadCipher seal = CipherUnder(over_limit);
    EXPECT_FALSE(seal.Seal("\x40\x05", over_limit));
    EXPECT_FALSE(seal.Seal("hello", over_limit));
  }
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"whole", peer, ""},
      {"nothing at all", "", ""},
      {"cut inside the salt", peer.substr(0, 7), "shadowsocks: unexpected EOF inside a chunk"},
      {"cut inside a length", peer.substr(0, kMethod.key_size + 5),
       "shadowsocks: unexpected EOF inside a chunk"},
      {"cut after a length", peer.substr(0, kMethod.key_size + 2 + kAeadTagSize),
       "shadowsocks: unexpected EOF inside a chunk"},
      {"cut inside the last payload", peer.substr(0, peer.size() - 1),
       "shadowsocks: unexpected EOF inside a chunk"},
      {"tampered", tampered, "shadowsocks: decrypt: authentication failed"},
      {"a length over 0x3FFF", over_limit, "shadowsocks: chunk length over 0x3FFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened got = ReadAll(c.bytes, 700, 64 * 1024);
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(std::string_view(plain).starts_with(got.stream));
  }
}

TEST(ShadowsocksStreamTest, WritesLeaveAsTheSaltAndBoundedChunksInFewSends) {
  const std::string salt(kMethod.key_size, 'w');
  auto peer = std::make_unique<ScriptedPeer>("", 1);
  auto sends = peer->sends;
  ShadowsocksStream stream(std::move(peer), kMethod, MasterKey(), CipherUnder(salt), salt);
  const std::string plain = win::testing::Pattern(1 + 16383 + 16384 + 70000 + 300000, 9);
  std::size_t at = 0;
  for (std::size_t n : {0, 1, 16383, 16384, 70000, 300000}) {
    ASSERT_FALSE(stream.Write(std::span<const char>(plain.data() + at, n)));
    at += n;
  }
  // 1, 1, 2, 5 and 19 chunks, two to a send.
  EXPECT_EQ(sends->size(), 1u + 1 + 1 + 3 + 10);

  std::string wire;
  for (const std::string& s : *sends) wire += s;
  ASSERT_EQ(wire.substr(0, salt.size()), salt);
  AeadCipher open = CipherUnder(salt);
  std::string_view rest = std::string_view(wire).substr(salt.size());
  std::string opened;
  while (!rest.empty()) {
    std::string len;
    ASSERT_FALSE(open.Open(rest.substr(0, 2 + kAeadTagSize), len));
    rest.remove_prefix(2 + kAeadTagSize);
    const std::size_t n =
        static_cast<unsigned char>(len[0]) << 8 | static_cast<unsigned char>(len[1]);
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, kShadowsocksMaxChunk);
    ASSERT_GE(rest.size(), n + kAeadTagSize);
    ASSERT_FALSE(open.Open(rest.substr(0, n + kAeadTagSize), opened));
    rest.remove_prefix(n + kAeadTagSize);
  }
  EXPECT_TRUE(opened == plain);
}

}  // namespace
}  // namespace vx::proxyengine
