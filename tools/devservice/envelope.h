// The service's side of the request and response envelope: AES-256-CBC
// with PKCS#7 padding, the 16-byte IV in front, in standard Base64. Made
// with src/base's cipher and Base64 alone, so that the client's own code
// is checked against an independent implementation.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::devservice {

// The build's envelope key setting (32 ASCII characters).
std::string_view BuiltInEnvelopeKey();

// With a fresh random IV.
Result<std::string> SealEnvelope(std::string_view key, std::string_view plaintext);
Result<std::string> SealEnvelopeWithIv(std::string_view key, std::string_view iv,
                                       std::string_view plaintext);
// An envelope that deciphers to whole blocks whose last byte is 0, which
// no PKCS#7 padding ends in.
Result<std::string> SealEnvelopeWithBadPadding(std::string_view key, std::string_view plaintext);

Result<std::string> OpenEnvelope(std::string_view key, std::string_view text);

}  // namespace vx::devservice
