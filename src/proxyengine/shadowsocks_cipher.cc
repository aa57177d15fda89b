/*
 * Turns a password into AEAD keys and seals or opens messages with them through OpenSSL. A caller
 * finds a method by name, makes the master key from the password, derives a subkey for each salt
 * and builds an AeadCipher on it. The cipher holds one OpenSSL context and a nonce that moves on
 * with the messages, so both ends must process the same messages in the same order. The appending
 * forms only size the string and leave the work to SealInto and OpenInto.
 */
#include "proxyengine/shadowsocks_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>

namespace vx::proxyengine {
namespace {

// Any name but the two AES ones gets ChaCha20-Poly1305, so a new entry in kMethods needs its own
// branch here.
const EVP_CIPHER* CipherOf(const ShadowsocksMethod& m) {
  std::string_view name = m.name;
  if (name == "aes-128-gcm") return EVP_aes_128_gcm();
  if (name == "aes-256-gcm") return EVP_aes_256_gcm();
  return EVP_chacha20_poly1305();
}

const unsigned char* Bytes(std::span<const char> s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<ShadowsocksMethod> FindShadowsocksMethod(std::string_view name) {
  static constexpr ShadowsocksMethod kMethods[] = {
      {"aes-128-gcm", 16}, {"aes-256-gcm", 32}, {"chacha20-ietf-poly1305", 32}};
  for (const ShadowsocksMethod& m : kMethods) {
    if (name == m.name) return m;
  }
  return std::nullopt;
}

std::string ShadowsocksMasterKey(const ShadowsocksMethod& m, std::string_view password) {
  std::string key;
  std::string block;
  // An MD5 block is 16 bytes: a 16-byte key takes one round and a 32-byte key two, the second over
  // the first block and the password.
  while (key.size() < m.key_size) {
    std::string input = block + std::string(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(input.data(), input.size(), digest, &n, EVP_md5(), nullptr);
    block.assign(reinterpret_cast<const char*>(digest), n);
    key += block;
  }
  key.resize(m.key_size);
  return key;
}

Result<std::string> ShadowsocksSubkey(const ShadowsocksMethod& m, std::string_view master,
                                      std::string_view salt) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return MakeError("shadowsocks: HKDF is not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context keeps its own reference to the KDF, so the fetched one can go at once, on the
  // failure path too.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return MakeError("shadowsocks: HKDF context");
  char digest[] = "SHA1";
  char info[] = "ss-subkey";
  // These entries point at the caller's bytes and the local arrays without copying, so all of them
  // must live until the derive call. A size of 0 makes OpenSSL measure the digest name itself;
  // `sizeof info - 1` leaves the terminating NUL out of the 9 info bytes.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(master.data()),
                                        master.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
      OSSL_PARAM_construct_end()};
  std::string out(m.key_size, '\0');
  int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return MakeError("shadowsocks: HKDF failed");
  return out;
}

struct AeadCipher::State {
  EVP_CIPHER_CTX* ctx = nullptr;
  std::array<unsigned char, kAeadNonceSize> nonce{};
  ~State() { EVP_CIPHER_CTX_free(ctx); }
};

// The special members are defined here because State is complete only in this file, and unique_ptr
// needs that to delete it. A moved-from cipher has no State and can only be assigned to or
// destroyed.
AeadCipher::AeadCipher(std::unique_ptr<State> s) : s_(std::move(s)) {}
AeadCipher::AeadCipher(AeadCipher&&) noexcept = default;
AeadCipher& AeadCipher::operator=(AeadCipher&&) noexcept = default;
AeadCipher::~AeadCipher() = default;

Result<AeadCipher> AeadCipher::New(const ShadowsocksMethod& m, std::string_view subkey) {
  auto s = std::make_unique<State>();
  s->ctx = EVP_CIPHER_CTX_new();
  // The order matters: the cipher is chosen first, then its nonce length, and the key goes in
  // last. The size check comes before the key is read, since OpenSSL takes a bare pointer. The -1
  // keeps the direction as it is; each message sets its own.
  if (s->ctx == nullptr || subkey.size() != m.key_size ||
      EVP_CipherInit_ex(s->ctx, CipherOf(m), nullptr, nullptr, nullptr, 1) != 1 ||
      EVP_CIPHER_CTX_ctrl(s->ctx, EVP_CTRL_AEAD_SET_IVLEN, kAeadNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(s->ctx, nullptr, nullptr, Bytes(subkey), nullptr, -1) != 1) {
    return MakeError("shadowsocks: cipher set-up failed");
  }
  return AeadCipher(std::move(s));
}

// Little-endian, as the protocol counts.
void AeadCipher::NextNonce() {
  // A byte that wraps to 0 carries into the next: ff 00 .. becomes 00 01 .., that is 255 becomes
  // 256.
  for (unsigned char& b : s_->nonce) {
    if (++b != 0) break;
  }
}

Error AeadCipher::SealInto(std::span<const char> plain, char* out) {
  auto* dst = reinterpret_cast<unsigned char*>(out);
  int n = 0, tail = 0;
  // Null cipher and key keep those set in New, so only the nonce changes. The ciphertext is as
  // long as the plaintext and the tag follows it: 2 bytes become 18.
  bool ok =
      EVP_CipherInit_ex(s_->ctx, nullptr, nullptr, nullptr, s_->nonce.data(), 1) == 1 &&
      EVP_CipherUpdate(s_->ctx, dst, &n, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
      EVP_CipherFinal_ex(s_->ctx, dst + n, &tail) == 1 &&
      EVP_CIPHER_CTX_ctrl(s_->ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, dst + plain.size()) == 1;
  // The nonce is spent even on failure, because reusing one under the same key breaks the cipher.
  NextNonce();
  if (!ok) return MakeError("shadowsocks: encrypt failed");
  return {};
}

Error AeadCipher::OpenInto(std::span<const char> sealed, char* out) {
  // Keeps the subtraction below from wrapping; no nonce is spent on this path.
  if (sealed.size() < kAeadTagSize) return MakeError("shadowsocks: decrypt: message too short");
  const std::size_t len = sealed.size() - kAeadTagSize;
  auto* dst = reinterpret_cast<unsigned char*>(out);
  int n = 0, tail = 0;
  // The tag must be set before the final call, which checks it. Plaintext is already in `out` by
  // then, so after an error its contents must not be used.
  bool ok = EVP_CipherInit_ex(s_->ctx, nullptr, nullptr, nullptr, s_->nonce.data(), 0) == 1 &&
            EVP_CipherUpdate(s_->ctx, dst, &n, Bytes(sealed), static_cast<int>(len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(s_->ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize,
                                const_cast<char*>(sealed.data() + len)) == 1 &&
            EVP_CipherFinal_ex(s_->ctx, dst + n, &tail) == 1;
  NextNonce();
  if (!ok) return MakeError("shadowsocks: decrypt: authentication failed");
  return {};
}

// The appending forms grow `out` once per message: datagrams only, off the
// stream's path.
Error AeadCipher::Seal(std::string_view plain, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + plain.size() + kAeadTagSize);
  Error err = SealInto(plain, out.data() + at);
  // Back to the old length, so that what the caller had in `out`, such as a salt, stays as it was.
  if (err) out.resize(at);
  return err;
}

Error AeadCipher::Open(std::string_view sealed, std::string& out) {
  if (sealed.size() < kAeadTagSize) return MakeError("shadowsocks: decrypt: message too short");
  const std::size_t at = out.size();
  out.resize(at + sealed.size() - kAeadTagSize);
  Error err = OpenInto(sealed, out.data() + at);
  // Cuts off the bytes that were decrypted but did not authenticate.
  if (err) out.resize(at);
  return err;
}

}  // namespace vx::proxyengine
