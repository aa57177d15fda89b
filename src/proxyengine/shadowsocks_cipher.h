// The AEAD ciphers of shadowsocks (aes-128-gcm, aes-256-gcm,
// chacha20-ietf-poly1305, on OpenSSL): the master key made from the
// password, a subkey per salt, and sealing and opening with the nonce
// counting up from zero.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::proxyengine {

struct ShadowsocksMethod {
  const char* name;
  std::size_t key_size;  // also the salt's size
};

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;

// nullopt for a method this engine does not carry.
std::optional<ShadowsocksMethod> FindShadowsocksMethod(std::string_view name);

// The master key: MD5 over the previous block and the password, block
// after block, cut to the key size.
std::string ShadowsocksMasterKey(const ShadowsocksMethod& m, std::string_view password);

// HKDF-SHA1 of the master key with the salt and "ss-subkey".
Result<std::string> ShadowsocksSubkey(const ShadowsocksMethod& m, std::string_view master,
                                      std::string_view salt);

// One direction's cipher under one subkey. Each call takes the next nonce.
class AeadCipher {
 public:
  static Result<AeadCipher> New(const ShadowsocksMethod& m, std::string_view subkey);
  AeadCipher(AeadCipher&&) noexcept;
  AeadCipher& operator=(AeadCipher&&) noexcept;
  ~AeadCipher();

  // Writes the sealed bytes and their tag at `out` (plain.size() +
  // kAeadTagSize bytes); `out` may be plain.data(), sealing in place.
  Error SealInto(std::span<const char> plain, char* out);
  // Opens `sealed` (its tag last) into `out` (sealed.size() - kAeadTagSize
  // bytes); `out` may be sealed.data(). An error when it does not
  // authenticate.
  Error OpenInto(std::span<const char> sealed, char* out);

  // The same, appended to `out`.
  Error Seal(std::string_view plain, std::string& out);
  Error Open(std::string_view sealed, std::string& out);

 private:
  struct State;
  explicit AeadCipher(std::unique_ptr<State> s);
  void NextNonce();
  std::unique_ptr<State> s_;
};

}  // namespace vx::proxyengine
