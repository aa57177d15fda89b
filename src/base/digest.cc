/*
 * Computes raw SHA-256 and HMAC digests with OpenSSL's one-shot calls and compares byte strings.
 * Both digest functions write straight into a pre-sized string and treat a wrong reported length
 * like a failed call.
 */
#include "base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "base/crypto_error.h"
#include "base/strcat.h"

namespace vx {

Result<std::string> Sha256(std::string_view data) {
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_sha256(), nullptr) != 1 ||
      len != kSha256Size) {
    return crypto_internal::OpenSslError("sha256");
  }
  return out;
}

Result<std::string> HmacSha256(std::string_view key, std::string_view data) {
  // HMAC() takes the key length as an int, so a longer key would be narrowed by the cast below.
  if (key.size() > static_cast<size_t>(INT_MAX)) {
    return MakeError("crypto_failed", "hmac-sha256: key too long");
  }
  std::string out(kSha256Size, '\0');
  unsigned int len = 0;
  // HMAC() wants a non-null key pointer even for an empty key.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? &kEmpty : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
           reinterpret_cast<unsigned char*>(out.data()), &len) == nullptr ||
      len != kSha256Size) {
    return crypto_internal::OpenSslError("hmac-sha256");
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views may hold null pointers, so they are settled before CRYPTO_memcmp sees them.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vx
