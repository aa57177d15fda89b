#include "vx-engine/exit_paths.h"

#include <cstdio>

namespace vx::cmd {

void FlushControllerTelemetry(wifi::Controller& ctl) {
  auto [ctx, cancel] = WithTimeout(Context(), kExitFlushLimit);
  if (Error err = ctl.FlushTelemetry(ctx)) {
    std::fprintf(stderr, "[vx-engine] telemetry flush deferred to spool replay: %s\n",
                 err.text().c_str());
  }
}

void AppStopSequence(wifi::Controller& ctl) {
  (void)ctl.Telemetry().EmitFunnel(
      "app_exited",
      {{"last_screen", "support"}, {"terminal_stage", "unknown"}, {"uptime_bucket", "unknown"}});
  (void)ctl.Down();
  FlushControllerTelemetry(ctl);
}

}  // namespace vx::cmd
