/*
 * Seals text into the service's envelope and opens it again. Encode draws an IV and hands over to
 * EncodeWith, which enciphers and puts the IV in front; Decode runs the other way, from Base64
 * through a length check and block decryption to Pkcs7Unpad. A failing step returns at once, so
 * later steps work only on the output of successful ones.
 */
#include "billing/envelope.h"

#include "base/aes_cbc.h"
#include "base/base64.h"
#include "base/random.h"
#include "envelope_key_setting.h"

namespace vx::billing {

std::string_view EnvelopeKey() {
  // The extra 1 is the terminating NUL, which sizeof counts and the returned view leaves out.
  static_assert(sizeof kEnvelopeKeySetting == kEnvelopeKeySize + 1,
                "the envelope key setting must be 32 characters");
  return std::string_view(kEnvelopeKeySetting, kEnvelopeKeySize);
}

Result<std::string> EncodeWith(std::string_view key, std::string_view iv,
                               std::string_view plaintext) {
  Result<std::string> sealed = Aes256CbcEncrypt(key, iv, plaintext);
  if (!sealed) return sealed.error();
  std::string wire(iv);
  wire += *sealed;
  return Base64Encode(wire);
}

Result<std::string> Encode(std::string_view plaintext) {
  Result<std::string> iv = RandomBytes(kAesBlockSize);
  if (!iv) return iv.error();
  return EncodeWith(EnvelopeKey(), *iv, plaintext);
}

Result<std::string> DecodeWith(std::string_view key, std::string_view text) {
  Result<std::string> raw = Base64Decode(text);
  if (!raw) return raw.error();
  // The size test must come first, since the subtraction would wrap below 16 bytes. Lengths of 32
  // and 48 pass; 16 and 40 do not.
  if (raw->size() < 2 * kAesBlockSize || (raw->size() - kAesBlockSize) % kAesBlockSize != 0) {
    return MakeError(kEnvelopeLengthInvalid, "billing: ciphertext length invalid");
  }
  const std::string_view bytes(*raw);
  Result<std::string> blocks =
      Aes256CbcDecryptBlocks(key, bytes.substr(0, kAesBlockSize), bytes.substr(kAesBlockSize));
  if (!blocks) return blocks.error();
  return Pkcs7Unpad(*blocks);
}

Result<std::string> Decode(std::string_view text) { return DecodeWith(EnvelopeKey(), text); }

Result<std::string> Pkcs7Unpad(std::string_view data) {
  if (data.empty() || data.size() % kAesBlockSize != 0) {
    return MakeError(kEnvelopePaddedDataInvalid, "billing: invalid padded data");
  }
  const auto n = static_cast<unsigned char>(data.back());
  if (n < 1 || n > kAesBlockSize || n > data.size()) {
    return MakeError(kEnvelopePaddingInvalid, "billing: invalid padding");
  }
  // Five bytes of text in one block have n = 11, so indexes 5 to 15 are compared.
  for (size_t i = data.size() - n; i < data.size(); ++i) {
    if (static_cast<unsigned char>(data[i]) != n) {
      return MakeError(kEnvelopePaddingByteInvalid, "billing: bad padding byte");
    }
  }
  // A whole block of padding (n = 16 in 16 bytes) leaves an empty string, which is a valid result.
  return std::string(data.substr(0, data.size() - n));
}

}  // namespace vx::billing
