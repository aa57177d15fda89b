/*
 * Overwrites secrets through OPENSSL_cleanse; a string is first grown to its capacity, which does
 * not reallocate, so spare bytes are covered.
 */
#include "vx-engine/credentials/wipe.h"

#include <openssl/crypto.h>

namespace vx::cmd {

void WipeBytes(std::span<char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void WipeString(std::string& text) {
  text.resize(text.capacity());
  WipeBytes(text);
  text.clear();
}

}  // namespace vx::cmd
