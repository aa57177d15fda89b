// The shadowsocks stream reading what a server sends. A tag cannot be
// forged, so the server's bytes are sealed here with the real cipher: the
// input chooses the chunks (empty, full, any size, and lengths over the
// limit sealed as if valid), their payloads, a byte to flip or a place to
// cut, how the bytes arrive and how much each read asks for. A whole,
// untouched stream must open to its plaintext exactly; a broken one must
// end in an error, having handed out only bytes of the plaintext.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "proxyengine/shadowsocks_stream.h"
#include "replay_stream.h"

namespace vx::proxyengine {
namespace {

using fuzz::ReplayStream;

constexpr ShadowsocksMethod kMethods[] = {
    {"aes-128-gcm", 16}, {"aes-256-gcm", 32}, {"chacha20-ietf-poly1305", 32}};

const std::string& MasterKey(const ShadowsocksMethod& m) {
  static const std::string keys[] = {ShadowsocksMasterKey(kMethods[0], "fuzz"),
                                     ShadowsocksMasterKey(kMethods[1], "fuzz"),
                                     ShadowsocksMasterKey(kMethods[2], "fuzz")};
  return keys[&m - kMethods];
}

AeadCipher CipherUnder(const ShadowsocksMethod& m, std::string_view salt) {
  auto subkey = ShadowsocksSubkey(m, MasterKey(m), salt);
  FUZZ_CHECK(subkey.ok());
  auto c = AeadCipher::New(m, *subkey);
  FUZZ_CHECK(c.ok());
  return std::move(*c);
}

void Seal(AeadCipher& c, std::string_view plain, std::string& wire) {
  FUZZ_CHECK(!c.Seal(plain, wire));
}

struct Wire {
  std::string bytes;
  std::string plain;                  // every payload of a valid chunk, in order
  std::vector<std::size_t> ends;      // where each valid chunk ends in `bytes`
  std::vector<std::size_t> plain_at;  // how much of `plain` comes before then
  bool malformed = false;             // a length over the limit ends it
};

// The salt, then chunks as the input chooses.
Wire ServerBytes(FuzzedDataProvider& in, const ShadowsocksMethod& m) {
  Wire w;
  w.ends = {0};
  w.plain_at = {0};
  w.bytes = in.ConsumeBytesAsString(m.key_size);
  w.bytes.resize(m.key_size, 's');
  AeadCipher seal = CipherUnder(m, w.bytes);
  w.ends.push_back(w.bytes.size());
  w.plain_at.push_back(0);
  const int chunks = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < chunks; ++i) {
    std::size_t n = 0;
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
        n = 0;
        break;
      case 1:
        n = kShadowsocksMaxChunk;
        break;
      case 2:
        n = in.ConsumeIntegralInRange<std::size_t>(1, 64);
        break;
      case 3:
        n = in.ConsumeIntegralInRange<std::size_t>(0, kShadowsocksMaxChunk);
        break;
      default:
        n = in.ConsumeIntegralInRange<std::size_t>(kShadowsocksMaxChunk + 1, 0xFFFF);
        break;
    }
    const char len[2] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    // Over the limit, the payload is sealed at the length a reader that
    // dropped the high bits would expect, or at the full length.
    const std::size_t size =
        n <= kShadowsocksMaxChunk || in.ConsumeBool() ? n : n & kShadowsocksMaxChunk;
    // A few chosen bytes lead, so that a long payload leaves the input
    // enough for the chunks after it.
    std::string payload = in.ConsumeBytesAsString(std::min<std::size_t>(size, 32));
    for (std::size_t j = payload.size(); j < size; ++j) {
      payload.push_back(static_cast<char>(j * 131 + i));
    }
    Seal(seal, std::string_view(len, 2), w.bytes);
    Seal(seal, payload, w.bytes);
    if (n > kShadowsocksMaxChunk) {
      w.malformed = true;
      break;
    }
    w.plain += payload;
    w.ends.push_back(w.bytes.size());
    w.plain_at.push_back(w.plain.size());
  }
  return w;
}

}  // namespace
}  // namespace vx::proxyengine

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vx::proxyengine;
  FuzzedDataProvider in(data, size);
  const ShadowsocksMethod& m = kMethods[in.ConsumeIntegralInRange(0, 2)];
  // 0: whole; 1: a byte flipped; 2: cut short.
  const int damage = in.ConsumeIntegralInRange(0, 2);
  const std::uint32_t where = in.ConsumeIntegral<std::uint32_t>();
  const std::uint8_t flip = in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
  const bool fail_at_end = in.ConsumeBool();
  std::vector<std::size_t> arrivals(in.ConsumeIntegralInRange(0, 8));
  for (std::size_t& n : arrivals) n = in.ConsumeIntegralInRange<std::size_t>(1, 70000);
  std::vector<std::size_t> reads(in.ConsumeIntegralInRange(1, 8));
  for (std::size_t& n : reads) n = in.ConsumeIntegralInRange<std::size_t>(1, 70000);

  Wire w = ServerBytes(in, m);
  bool broken = w.malformed || fail_at_end;
  std::string expected = w.plain;
  if (damage == 1) {
    const std::size_t at = where % w.bytes.size();
    w.bytes[at] ^= static_cast<char>(flip);
    // Any salt is taken: only what it seals can be found wrong.
    broken = broken || at >= m.key_size || w.bytes.size() > m.key_size;
  } else if (damage == 2) {
    // Cut where a chunk ends (or before anything came), the stream is a
    // shorter whole one.
    const std::size_t cut = where % (w.bytes.size() + 1);
    w.bytes.resize(cut);
    auto end = std::find(w.ends.begin(), w.ends.end(), cut);
    if (end != w.ends.end()) {
      expected.resize(w.plain_at[static_cast<std::size_t>(end - w.ends.begin())]);
      broken = fail_at_end;
    } else {
      broken = true;
    }
  }

  const std::string salt(m.key_size, 'c');
  ShadowsocksStream stream(
      std::make_unique<ReplayStream>(std::move(w.bytes), std::move(arrivals), fail_at_end), m,
      MasterKey(m), CipherUnder(m, salt), salt);
  std::string got;
  std::vector<char> buf;
  bool failed = false;
  for (std::size_t turn = 0;; ++turn) {
    buf.resize(reads[turn % reads.size()]);
    auto n = stream.Read(buf);
    if (!n) {
      failed = true;
      break;
    }
    if (*n == 0) break;
    FUZZ_CHECK(*n <= buf.size());
    got.append(buf.data(), *n);
    FUZZ_CHECK(got.size() <= w.plain.size());
  }
  FUZZ_CHECK(std::string_view(w.plain).starts_with(got));
  if (broken) {
    FUZZ_CHECK(failed);
  } else {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(got == expected);
  }
  return 0;
}
