/*
 * Turns a MAC address given as text into a short keyed hash. The text is first parsed to six raw
 * bytes, so the separator style does not affect the identity. Group and all-zero addresses are
 * refused before any HMAC is computed, and the key is the salt that New checked and copied in. The
 * free HashMAC only adds a null check before forwarding to the member.
 */
#include "devicefunnel/hasher.h"

#include <algorithm>
#include <optional>

#include "base/digest.h"
#include "base/hex.h"

namespace vx::devicefunnel {
namespace {

using Mac = std::array<std::uint8_t, 6>;

// Reads two characters without a bounds check; ParseMac tests the total length before calling it.
std::optional<std::uint8_t> HexByte(std::string_view s, std::size_t at) {
  int hi = HexDigitValue(s[at]);
  int lo = HexDigitValue(s[at + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi << 4 | lo);
}

// Only the 6-byte forms: the longer EUI-64 and InfiniBand forms are never a
// Wi-Fi client's address.
std::optional<Mac> ParseMac(std::string_view s) {
  Mac mac{};
  if (s.size() == 17 && (s[2] == ':' || s[2] == '-')) {
    for (std::size_t i = 0; i < 6; ++i) {
      std::size_t at = i * 3;
      // The last pair has no separator after it: for i = 5, at + 2 would be 17, one past the text.
      // Comparing with s[2] refuses mixed separators.
      if (i < 5 && s[at + 2] != s[2]) return std::nullopt;
      auto b = HexByte(s, at);
      if (!b) return std::nullopt;
      mac[i] = *b;
    }
    return mac;
  }
  if (s.size() == 14 && s[4] == '.' && s[9] == '.') {
    for (std::size_t i = 0; i < 6; ++i) {
      // Each dotted group holds two bytes in five characters, dot included: i = 3 gives 1 * 5 + 1
      // * 2 = 7, the second pair of the middle group.
      std::size_t at = (i / 2) * 5 + (i % 2) * 2;
      auto b = HexByte(s, at);
      if (!b) return std::nullopt;
      mac[i] = *b;
    }
    return mac;
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<const Hasher>> Hasher::New(std::string_view salt) {
  if (salt.size() != kSaltSize) return MakeError("device salt must be exactly 32 bytes");
  std::array<std::uint8_t, kSaltSize> copy;
  std::copy(salt.begin(), salt.end(), copy.begin());
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<const Hasher>(new Hasher(copy));
}

Result<std::string> Hasher::HashMAC(std::string_view text) const {
  auto mac = ParseMac(text);
  bool all_zero =
      mac && std::all_of(mac->begin(), mac->end(), [](std::uint8_t b) { return b == 0; });
  // Bit 0 of the first byte marks group (multicast and broadcast) addresses.
  if (!mac || ((*mac)[0] & 1) || all_zero) return MakeError("invalid device address");
  auto digest =
      HmacSha256(std::string_view(reinterpret_cast<const char*>(salt_.data()), salt_.size()),
                 std::string_view(reinterpret_cast<const char*>(mac->data()), mac->size()));
  if (!digest.ok()) return digest.error();
  return HexEncode(std::string_view(*digest).substr(0, 8));
}

Result<std::string> HashMAC(const Hasher* hasher, std::string_view mac) {
  if (hasher == nullptr) return MakeError("device hasher is unavailable");
  return hasher->HashMAC(mac);
}

}  // namespace vx::devicefunnel
