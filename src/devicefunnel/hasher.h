// Salted device identities: a hotspot client's MAC address becomes a hash
// that tells clients apart on this machine without revealing the address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::devicefunnel {

inline constexpr std::size_t kSaltSize = 32;

// Immutable once made; share it freely between threads.
class Hasher {
 public:
  // A hasher over a copy of `salt`; "device salt must be exactly 32 bytes"
  // otherwise.
  static Result<std::shared_ptr<const Hasher>> New(std::string_view salt);

  // The first 8 bytes of HMAC-SHA256(salt, the 6 address bytes) as 16
  // lower-case hex digits. Accepts "aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF"
  // and "aabb.ccdd.eeff"; refuses multicast, broadcast and all-zero
  // addresses and other lengths with "invalid device address".
  Result<std::string> HashMAC(std::string_view mac) const;

 private:
  explicit Hasher(const std::array<std::uint8_t, kSaltSize>& salt) : salt_(salt) {}
  std::array<std::uint8_t, kSaltSize> salt_;
};

// As Hasher::HashMAC; an absent hasher gives "device hasher is unavailable".
Result<std::string> HashMAC(const Hasher* hasher, std::string_view mac);

}  // namespace vx::devicefunnel
