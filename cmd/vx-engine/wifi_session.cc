/*
 * Runs one controller session from connect to disconnect and ends the process itself, so control
 * does not come back to the caller.
 */
#include "vx-engine/wifi_session.h"

#include "vx-engine/entry.h"
#include "vx-engine/interrupt_context.h"

namespace vx::cmd {

void RunWifiSession(std::shared_ptr<wifi::Controller> ctl, SteadyDuration duration,
                    ExitLimits limits) {
  InstallExitHook(WifiExitAction(ctl, limits.flush), limits.action);
  // The duration starts counting here, so time spent in Up is part of it.
  InterruptContext interrupt(duration);
  if (Error err = ctl->Up()) {
    FlushControllerTelemetry(*ctl, limits.flush);
    Fatal(err.text());
  }
  while (!interrupt.ctx().Wait(std::chrono::hours(1))) {
  }
  (void)ctl->Down();
  FlushControllerTelemetry(*ctl, limits.flush);
  EndProcess(0);
}

}  // namespace vx::cmd
