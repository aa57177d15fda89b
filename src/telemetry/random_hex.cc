/*
 * Makes hex identifiers from the random source, or, when that fails, from a SHA-256 digest of
 * time, process id and a counter. Should the digest fail as well, a SplitMix64 stream started from
 * the same seed text supplies the bytes. The cap of 32 is the digest's length, so a prefix of n
 * bytes always exists.
 */
#include "telemetry/random_hex.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/digest.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/strcat.h"
#include "win/process.h"

namespace vx::telemetry {
namespace {

constexpr size_t kMaxBytes = 32;

// Atomic, so threads falling back within the same clock tick still get different seeds.
std::atomic<uint64_t> fallback_counter{0};

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

std::string FallbackSeed(int64_t unix_nanos, uint64_t counter) {
  return StrCat(unix_nanos, ":", win::GetCurrentProcessId(), ":", counter);
}

std::string FallbackHex(size_t n, std::string_view seed) {
  n = std::min(n, kMaxBytes);
  auto digest = Sha256(seed);
  if (digest.ok()) return HexEncode(std::string_view(*digest).substr(0, n));
  // A failing digest leaves a mix of the same seed: still distinct.
  uint64_t state = 0;
  // A base-131 hash that wraps modulo 2^64: "ab" gives 97 * 131 + 98 = 12805.
  for (unsigned char c : seed) state = state * 131 + c;
  std::string bytes;
  while (bytes.size() < n) {
    uint64_t word = SplitMix64(state);
    // Takes each word's lowest byte first and may stop inside a word: n = 12 uses eight bytes of
    // the first and four of the second.
    for (int i = 0; i < 8 && bytes.size() < n; ++i)
      bytes.push_back(static_cast<char>(word >> (8 * i)));
  }
  return HexEncode(bytes);
}

std::string RandomHex(size_t n) {
  n = std::min(n, kMaxBytes);
  if (auto bytes = RandomBytes(n); bytes.ok()) return HexEncode(*bytes);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return FallbackHex(n,
                     FallbackSeed(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                  ++fallback_counter));
}

}  // namespace vx::telemetry
