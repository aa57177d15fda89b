/*
 * Fills a string from OpenSSL's generator, unless a process-wide count of live failure scopes is
 * above zero. RandomBytes reads that count once, on entry, so a scope opened while a call is
 * running does not stop it.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/crypto_error.h"
#include "base/random_testing.h"
#include "base/strcat.h"

namespace vx {
namespace {

// A count rather than a flag, so that ending an inner scope leaves the outer one in force.
std::atomic<int> g_forced_failures{0};

}  // namespace

Result<std::string> RandomBytes(size_t n) {
  if (g_forced_failures.load(std::memory_order_acquire) > 0) {
    return MakeError("random_failed", "random source failed (forced by a test)");
  }
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes its length as an int, so a request above INT_MAX is split into several
    // calls.
    const int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      return MakeError("random_failed",
                       StrCat("random source failed: ", crypto_internal::OpenSslErrorText()));
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

namespace testing {

ScopedRandomFailure::ScopedRandomFailure() {
  g_forced_failures.fetch_add(1, std::memory_order_acq_rel);
}
ScopedRandomFailure::~ScopedRandomFailure() {
  g_forced_failures.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace testing
}  // namespace vx
