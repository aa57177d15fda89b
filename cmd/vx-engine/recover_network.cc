// The installer's offline recovery: what a dead run left undone, without
// a controller, a reporter, credentials, a token or the instance guard.
#include <cstdio>
#include <cstdlib>

#include "vx-engine/entry.h"
#include "wifi/recovery/offline_recovery.h"

namespace vx::cmd {

void RecoverNetwork() {
  const Error err = wifi::RecoverOffline();
  if (err) {
    std::fprintf(stderr, "[vx-engine] offline recovery failed: %s\n", err.text().c_str());
  } else {
    std::fputs("[vx-engine] offline recovery verified\n", stdout);
  }
  // A helper child that overran its limit may still be watched, so no
  // static destruction.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(err ? 1 : 0);
}

}  // namespace vx::cmd
