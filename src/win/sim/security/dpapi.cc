// DPAPI with the machine's key. A blob is
//   "VXDP" | version 1 | scope (0 user, 1 machine) | machine id (8) |
//   nonce (12) | tag (16) | AES-256-GCM ciphertext
// sealed with a key derived for its scope ("machine", or the user's SID),
// the header bound in as associated data. Anything else, including a blob
// sealed by another machine or changed in any byte, is ERROR_INVALID_DATA.
#include "win/dpapi.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "win/errors.h"
#include "win/sim/core/session.h"
#include "win/sim/security/dpapi_key.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

constexpr std::string_view kMagic = "VXDP";
constexpr char kVersion = 1;
constexpr std::size_t kIdSize = 8, kNonceSize = 12, kTagSize = 16;
// 4 bytes of magic, 2 for version and scope and 8 of machine id make 14; nonce and tag bring the
// overhead to 42, the size of a blob sealed from empty data.
constexpr std::size_t kHeaderSize = kMagic.size() + 2 + kIdSize;
constexpr std::size_t kOverhead = kHeaderSize + kNonceSize + kTagSize;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The first 8 bytes of the SHA-256 of the machine key, so a blob can be matched to its machine
// before any decryption is tried.
std::string MachineId(const std::string& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(Bytes(key), key.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), kIdSize);
}

// False when OpenSSL fails.
bool ScopeKey(const std::string& machine_key, const std::string& scope, unsigned char out[32]) {
  // HMAC-SHA-256 of this label under the machine key gives the 32-byte AES key. Sealing and
  // opening must build the same label, or blobs already stored stop opening.
  std::string label = "vx dpapi " + scope;
  unsigned int len = 0;
  return HMAC(EVP_sha256(), machine_key.data(), static_cast<int>(machine_key.size()), Bytes(label),
              label.size(), out, &len) != nullptr &&
         len == 32;
}

std::string ScopeName(bool machine_scope, const sim::Token& token) {
  // The prefix keeps a user's label apart from the machine's, whatever the user string holds.
  return machine_scope ? "machine" : "user " + token.user;
}

}  // namespace

WinResult<std::string> CryptProtectData(std::string_view data, DWORD flags) {
  sim::Session call = sim::BeginCall("CryptProtectData", "");
  if (call.error()) return {{}, call.error()};
  // Keeps the finished blob within 0x7FFFFFFF bytes, the most CryptUnprotectData accepts, and lets
  // the sizes fit the int that OpenSSL takes. Subtracting from the limit avoids an overflow in
  // data.size() + kOverhead.
  if (data.size() > 0x7FFFFFFF - kOverhead) return {{}, ERROR_INVALID_PARAMETER};
  bool machine_scope = flags & CRYPTPROTECT_LOCAL_MACHINE;
  const std::string* machine_key = sim::DpapiKey(call.machine());
  unsigned char key[32];
  if (machine_key == nullptr ||
      !ScopeKey(*machine_key, ScopeName(machine_scope, sim::ProcessToken(call.machine())), key)) {
    return {{}, ERROR_GEN_FAILURE};
  }
  // The header is authenticated as well as stored, so it has to be complete before encryption
  // starts.
  std::string blob(kMagic);
  blob.push_back(kVersion);
  blob.push_back(machine_scope ? 1 : 0);
  blob += MachineId(*machine_key);
  std::string nonce(kNonceSize, '\0');
  if (RAND_bytes(Bytes(nonce), static_cast<int>(nonce.size())) != 1) return {{}, ERROR_GEN_FAILURE};

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string cipher(data.size(), '\0');
  std::string tag(kTagSize, '\0');
  int len = 0;
  // The nonce needs no length call because 12 bytes is OpenSSL's default for GCM. The update with
  // a null output feeds the header as associated data and must precede the plaintext. It also sets
  // len, so for empty data, where the second update is skipped, the final call uses offset 0
  // rather than that leftover count. The tag can be fetched only after the final call.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(blob), static_cast<int>(blob.size())) !=
          1 ||
      (!data.empty() && EVP_EncryptUpdate(ctx.get(), Bytes(cipher), &len, Bytes(data),
                                          static_cast<int>(data.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(cipher) + (data.empty() ? 0 : len), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1) {
    return {{}, ERROR_GEN_FAILURE};
  }
  return {blob + nonce + tag + cipher, 0};
}

WinResult<std::string> CryptUnprotectData(std::string_view blob, DWORD flags) {
  (void)flags;  // the blob itself says its scope
  sim::Session call = sim::BeginCall("CryptUnprotectData", "");
  if (call.error()) return {{}, call.error()};
  const std::string* stored_key = sim::DpapiKey(call.machine());
  if (stored_key == nullptr) return {{}, ERROR_GEN_FAILURE};
  const std::string& machine_key = *stored_key;
  // The size test comes first since the later ones index into the header. A blob of exactly 42
  // bytes can pass and opens to an empty string.
  if (blob.size() < kOverhead || blob.size() > 0x7FFFFFFF || !blob.starts_with(kMagic) ||
      blob[kMagic.size()] != kVersion ||
      (blob[kMagic.size() + 1] != 0 && blob[kMagic.size() + 1] != 1) ||
      blob.substr(kMagic.size() + 2, kIdSize) != MachineId(machine_key)) {
    return {{}, ERROR_INVALID_DATA};
  }
  // A user blob sealed under another user gets this far, but the key derived for it then differs
  // and the tag check fails.
  bool machine_scope = blob[kMagic.size() + 1] == 1;
  unsigned char key[32];
  if (!ScopeKey(machine_key, ScopeName(machine_scope, sim::ProcessToken(call.machine())), key)) {
    return {{}, ERROR_GEN_FAILURE};
  }
  std::string_view header = blob.substr(0, kHeaderSize);
  std::string_view nonce = blob.substr(kHeaderSize, kNonceSize);
  std::string tag(blob.substr(kHeaderSize + kNonceSize, kTagSize));
  std::string_view cipher = blob.substr(kOverhead);

  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(cipher.size(), '\0');
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, Bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(header), static_cast<int>(header.size())) !=
          1 ||
      (!cipher.empty() && EVP_DecryptUpdate(ctx.get(), Bytes(plain), &len, Bytes(cipher),
                                            static_cast<int>(cipher.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) != 1) {
    return {{}, ERROR_INVALID_DATA};
  }
  // The final call compares the tag set above. Until it succeeds, plain holds decrypted but
  // unverified bytes and must not be returned.
  int final_len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), Bytes(plain) + (cipher.empty() ? 0 : len), &final_len) != 1) {
    return {{}, ERROR_INVALID_DATA};  // the tag did not match: nothing of it is returned
  }
  return {std::move(plain), 0};
}

}  // namespace vx::win
