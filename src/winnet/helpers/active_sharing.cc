#include "winnet/helpers/active_sharing.h"

namespace vx::winnet {

Result<bool> HasActiveSharingNativeObserved(const Context&, const PhaseSetter&) {
  // The HNetCfg sharing walk is not built yet: "no sharing" would be a
  // guess, so this fails.
  return MakeError("ICS sharing inspection: not implemented yet");
}

}  // namespace vx::winnet
