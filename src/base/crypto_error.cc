/*
 * Turns the calling thread's oldest queued OpenSSL error into an Error, so it must run before
 * other OpenSSL calls on that thread.
 */
#include "base/crypto_error.h"

#include <openssl/err.h>

#include "base/strcat.h"

namespace vx::crypto_internal {

std::string OpenSslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no detail";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

Error OpenSslError(std::string_view what) {
  return MakeError("crypto_failed", StrCat(what, ": ", OpenSslErrorText()));
}

}  // namespace vx::crypto_internal
