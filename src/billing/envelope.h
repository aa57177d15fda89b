// The envelope of the service's API, the same in both directions: a JSON
// document padded with PKCS#7, enciphered with AES-256-CBC under the
// envelope key and a fresh random IV, sent as standard Base64 of IV ||
// ciphertext. 16 bytes of plaintext become 48 bytes, 64 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::billing {

inline constexpr size_t kEnvelopeKeySize = 32;

// Error codes; the texts are the service client's own ("billing: ...").
inline constexpr std::string_view kEnvelopeLengthInvalid = "envelope_length_invalid";
inline constexpr std::string_view kEnvelopePaddedDataInvalid = "envelope_padded_data_invalid";
inline constexpr std::string_view kEnvelopePaddingInvalid = "envelope_padding_invalid";
inline constexpr std::string_view kEnvelopePaddingByteInvalid = "envelope_padding_byte_invalid";

// The build's envelope key setting: 32 ASCII characters, whose bytes are
// the AES-256 key. It must be the service's key.
std::string_view EnvelopeKey();

Result<std::string> Encode(std::string_view plaintext);
// A Base64 failure comes back as the decoder's own error; a decoded
// length under 32 bytes or past whole blocks gives "billing: ciphertext
// length invalid"; then the padding is checked (Pkcs7Unpad).
Result<std::string> Decode(std::string_view text);

// With the key and IV given: Encode and Decode are these under EnvelopeKey()
// (and a fresh IV).
Result<std::string> EncodeWith(std::string_view key, std::string_view iv,
                               std::string_view plaintext);
Result<std::string> DecodeWith(std::string_view key, std::string_view text);

// `data` without its padding: "billing: invalid padded data" when empty
// or not whole blocks; "billing: invalid padding" when the last byte n is
// not 1 to 16 or more than the length; "billing: bad padding byte" when
// one of the last n bytes is not n.
Result<std::string> Pkcs7Unpad(std::string_view data);

}  // namespace vx::billing
