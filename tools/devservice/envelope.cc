/*
 * Seals text into Base64 over IV and ciphertext, and opens it again. SealEnvelope draws an IV and
 * leaves the rest to SealEnvelopeWithIv, which suits callers that need a repeatable result. An
 * error from the random source, the cipher or Base64 decoding goes back to the caller.
 */
#include "devservice/envelope.h"

#include "base/aes_cbc.h"
#include "base/base64.h"
#include "base/random.h"
#include "envelope_key_setting.h"

namespace vx::devservice {

std::string_view BuiltInEnvelopeKey() {
  // sizeof counts the terminating NUL, which is not part of the key.
  return std::string_view(kEnvelopeKeySetting, sizeof kEnvelopeKeySetting - 1);
}

Result<std::string> SealEnvelopeWithIv(std::string_view key, std::string_view iv,
                                       std::string_view plaintext) {
  Result<std::string> sealed = Aes256CbcEncrypt(key, iv, plaintext);
  if (!sealed) return sealed.error();
  return Base64Encode(std::string(iv) + *sealed);
}

Result<std::string> SealEnvelope(std::string_view key, std::string_view plaintext) {
  Result<std::string> iv = RandomBytes(kAesBlockSize);
  if (!iv) return iv.error();
  return SealEnvelopeWithIv(key, *iv, plaintext);
}

Result<std::string> SealEnvelopeWithBadPadding(std::string_view key, std::string_view plaintext) {
  Result<std::string> iv = RandomBytes(kAesBlockSize);
  if (!iv) return iv.error();
  std::string blocks(plaintext);
  // Adds 1 to 16 bytes: 20 become 32, and a full 16 also become 32. The last byte is therefore
  // filler even for empty text, and overwriting it loses no plaintext.
  blocks.append(kAesBlockSize - blocks.size() % kAesBlockSize, ' ');
  blocks.back() = '\0';
  Result<std::string> sealed = Aes256CbcEncryptBlocks(key, *iv, blocks);
  if (!sealed) return sealed.error();
  return Base64Encode(*iv + *sealed);
}

Result<std::string> OpenEnvelope(std::string_view key, std::string_view text) {
  Result<std::string> bytes = Base64Decode(text);
  if (!bytes) return bytes.error();
  return Aes256CbcDecryptIvPrefixed(key, *bytes);
}

}  // namespace vx::devservice
