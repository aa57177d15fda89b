#include "telemetry/funnel_upload.h"

#include "telemetry/reporter_core.h"

namespace vx::telemetry {

// No funnel records are queued by this build, so a flush has nothing to
// send once it holds the gate.
Error FlushFunnelOnceContext(ReporterCore& core, const Context& ctx) {
  auto pass = core.gate.Acquire(ctx);
  if (!pass.ok()) return pass.error();
  return {};
}

}  // namespace vx::telemetry
