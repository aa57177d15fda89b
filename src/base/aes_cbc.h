// AES-256 in CBC mode with PKCS#7 padding (OpenSSL 3). Keys are 32 bytes,
// IVs 16; all buffers are byte strings. Errors are values:
//   "aes_bad_key"     key not 32 bytes, or IV not 16 bytes
//   "aes_bad_length"  ciphertext empty or not a multiple of 16 bytes (for
//                     the bare block calls: not a multiple of 16 bytes)
//   "aes_bad_padding" the last block does not end in valid PKCS#7 padding
//                     (a wrong key usually shows up as this)
//   "crypto_failed"   OpenSSL itself failed
//   "random_failed"   no random IV could be had
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx {

inline constexpr size_t kAes256KeySize = 32;
inline constexpr size_t kAesBlockSize = 16;

// Ciphertext only (the IV is not included); always 1 to 16 bytes longer
// than the plaintext.
Result<std::string> Aes256CbcEncrypt(std::string_view key, std::string_view iv,
                                     std::string_view plaintext);
// With a fresh random IV: IV || ciphertext.
Result<std::string> Aes256CbcEncryptRandomIv(std::string_view key, std::string_view plaintext);

// Decrypts and checks and strips the padding.
Result<std::string> Aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                     std::string_view ciphertext);
// For IV || ciphertext (as Aes256CbcEncryptRandomIv makes).
Result<std::string> Aes256CbcDecryptIvPrefixed(std::string_view key, std::string_view data);

// The bare cipher, for callers that pad and check padding themselves: the
// input is whole blocks (a multiple of 16 bytes, possibly none) and the
// output is as long; no padding is added or removed.
Result<std::string> Aes256CbcEncryptBlocks(std::string_view key, std::string_view iv,
                                           std::string_view blocks);
Result<std::string> Aes256CbcDecryptBlocks(std::string_view key, std::string_view iv,
                                           std::string_view blocks);

}  // namespace vx
