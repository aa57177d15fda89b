#include "telemetry/funnel_spool.h"

#include "base/winpath.h"
#include "telemetry/reporter_core.h"

namespace vx::telemetry {

std::string DefaultFunnelSpoolPath(std::string_view engine_spool_path) {
  if (engine_spool_path.empty()) return {};
  return winpath::Join(winpath::Dir(engine_spool_path), kFunnelSpoolFileName);
}

// Funnel records are not recorded by this build yet, so there is nothing to
// replay.
size_t LoadFunnelSpool(FunnelState& /*funnel*/) { return 0; }

}  // namespace vx::telemetry
