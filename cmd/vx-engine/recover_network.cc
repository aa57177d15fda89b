// The installer's offline recovery: what a dead run left undone, without
// a controller, a reporter, a token or the instance guard.
#include <cstdio>

#include "vx-engine/entry.h"
#include "wifi/recovery/offline_recovery.h"

namespace vx::cmd {

int RecoverNetwork() {
  if (Error err = wifi::RecoverOffline()) {
    std::fprintf(stderr, "[vx-engine] offline recovery failed: %s\n", err.text().c_str());
    return 1;
  }
  std::fputs("[vx-engine] offline recovery verified\n", stdout);
  return 0;
}

}  // namespace vx::cmd
