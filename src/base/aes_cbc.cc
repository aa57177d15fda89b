/*
 * Encrypts and decrypts byte strings with AES-256-CBC through OpenSSL's EVP interface, handling
 * PKCS#7 padding by hand. The key and IV sizes are checked before the cipher starts, and the work
 * then ends in Run, which needs whole blocks because the library's padding is off. The block calls
 * reach it through RunBlocks, which only checks lengths, while the padded calls build or strip the
 * padding around it. The IV-prefixed pair carries the IV as the first 16 bytes of the data.
 */
#include "base/aes_cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "base/crypto_error.h"
#include "base/random.h"
#include "base/strcat.h"

namespace vx {
namespace {

// Lets the unique_ptr free the context on every return from Run, the error returns included.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// EVP_CipherInit_ex gets bare pointers and reads 32 and 16 bytes from them whatever the views
// hold, so this has to pass before Run is called.
Error CheckKeyIv(std::string_view key, std::string_view iv) {
  if (key.size() != kAes256KeySize) {
    return MakeError("aes_bad_key", StrCat("aes-256-cbc: key is ", key.size(), " bytes, want 32"));
  }
  if (iv.size() != kAesBlockSize) {
    return MakeError("aes_bad_key", StrCat("aes-256-cbc: iv is ", iv.size(), " bytes, want 16"));
  }
  return {};
}

// Runs the cipher over `in` with OpenSSL's padding turned off; the caller
// pads or unpads.
Result<std::string> Run(bool encrypt, std::string_view key, std::string_view iv,
                        std::string_view in) {
  // EVP lengths are int. Keeping one block below INT_MAX lets the size cast, the buffer size and
  // n1 + n2 all fit.
  if (in.size() > static_cast<size_t>(INT_MAX) - kAesBlockSize) {
    return MakeError("aes_bad_length", "aes-256-cbc: input too long");
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return crypto_internal::OpenSslError("aes-256-cbc");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, U(key), U(iv), encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return crypto_internal::OpenSslError("aes-256-cbc");
  }
  // EVP_CipherUpdate may in general write up to a block more than it is given, hence the spare
  // block; the resize below cuts it off again.
  std::string out(in.size() + kAesBlockSize, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // With padding off, the final call adds no bytes and fails if a partial block is left over. For
  // 48 bytes in, n1 is 48 and n2 is 0.
  if (EVP_CipherUpdate(ctx.get(), o, &n1, U(in), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    return crypto_internal::OpenSslError("aes-256-cbc");
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Result<std::string> RunBlocks(bool encrypt, std::string_view key, std::string_view iv,
                              std::string_view blocks) {
  if (Error err = CheckKeyIv(key, iv)) return err;
  if (blocks.size() % kAesBlockSize != 0) {
    return MakeError("aes_bad_length", StrCat("aes-256-cbc: input is ", blocks.size(),
                                              " bytes, want a multiple of 16"));
  }
  // Zero is a multiple of 16, so empty input gets this far and yields an empty string, but only
  // with a valid key and IV.
  if (blocks.empty()) return std::string();
  return Run(encrypt, key, iv, blocks);
}

}  // namespace

Result<std::string> Aes256CbcEncryptBlocks(std::string_view key, std::string_view iv,
                                           std::string_view blocks) {
  return RunBlocks(true, key, iv, blocks);
}

Result<std::string> Aes256CbcDecryptBlocks(std::string_view key, std::string_view iv,
                                           std::string_view blocks) {
  return RunBlocks(false, key, iv, blocks);
}

Result<std::string> Aes256CbcEncrypt(std::string_view key, std::string_view iv,
                                     std::string_view plaintext) {
  if (Error err = CheckKeyIv(key, iv)) return err;
  // A plaintext of 20 bytes gets 12 bytes of value 12. One of 16 bytes gets a whole extra block of
  // 16s, so that the last byte is padding in every case.
  const size_t pad = kAesBlockSize - plaintext.size() % kAesBlockSize;  // 1..16
  std::string padded;
  padded.reserve(plaintext.size() + pad);
  padded.append(plaintext).append(pad, static_cast<char>(pad));
  return Run(true, key, iv, padded);
}

// The key is checked only inside Aes256CbcEncrypt, after the random IV has been drawn.
Result<std::string> Aes256CbcEncryptRandomIv(std::string_view key, std::string_view plaintext) {
  auto iv = RandomBytes(kAesBlockSize);
  if (!iv) return Wrap(iv.error(), "aes-256-cbc: iv");
  auto ct = Aes256CbcEncrypt(key, *iv, plaintext);
  if (!ct) return ct.error();
  return *iv + *ct;
}

Result<std::string> Aes256CbcDecrypt(std::string_view key, std::string_view iv,
                                     std::string_view ciphertext) {
  if (Error err = CheckKeyIv(key, iv)) return err;
  // Unlike RunBlocks this refuses empty input: padded text has at least one block, and p.back()
  // below needs a byte to read.
  if (ciphertext.empty() || ciphertext.size() % kAesBlockSize != 0) {
    return MakeError("aes_bad_length", StrCat("aes-256-cbc: ciphertext is ", ciphertext.size(),
                                              " bytes, want a positive multiple of 16"));
  }
  auto plain = Run(false, key, iv, ciphertext);
  if (!plain) return plain.error();
  std::string& p = *plain;
  const auto pad = static_cast<unsigned char>(p.back());
  bool ok = pad >= 1 && pad <= kAesBlockSize;
  // If the last byte is 3, the last three bytes must all be 3. The range check above keeps the
  // index inside p, which holds at least 16 bytes.
  for (size_t i = 0; ok && i < pad; ++i) {
    ok = static_cast<unsigned char>(p[p.size() - 1 - i]) == pad;
  }
  if (!ok) return MakeError("aes_bad_padding", "aes-256-cbc: bad padding");
  p.erase(p.end() - pad, p.end());
  return plain;
}

Result<std::string> Aes256CbcDecryptIvPrefixed(std::string_view key, std::string_view data) {
  // Exactly 16 bytes pass here but leave an empty ciphertext, which Aes256CbcDecrypt refuses with
  // the same code.
  if (data.size() < kAesBlockSize) {
    return MakeError("aes_bad_length",
                     StrCat("aes-256-cbc: ", data.size(), " bytes, shorter than the iv"));
  }
  return Aes256CbcDecrypt(key, data.substr(0, kAesBlockSize), data.substr(kAesBlockSize));
}

}  // namespace vx
