// The orderly ways out of the app, headless Wi-Fi and serve modes: the
// app's stop sequence, the exit actions the console hook runs, the
// interrupt watchers and the last telemetry flushed within its bound.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "engine/engine.h"
#include "vx-engine/exit_hook.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

// How long the way out waits for the last upload.
inline constexpr SteadyDuration kExitFlushLimit = std::chrono::seconds(3);

// The bounds of the way out; tests shorten them.
struct ExitLimits {
  // The console's wait for the exit action.
  SteadyDuration action = kExitActionLimit;
  // The last telemetry upload (the serve mode's reporter close too).
  SteadyDuration flush = kExitFlushLimit;
};

// Standard output and error flushed, then the process ends with `code`
// at once: the control API and the controller's tasks are not waited for.
[[noreturn]] void EndProcess(int code);

// FlushTelemetry within `limit`; a failure is one line on standard error
// (what was not sent stays in the spool for the next start).
void FlushControllerTelemetry(wifi::Controller& ctl, SteadyDuration limit = kExitFlushLimit);

// "app_exited" for an end the page did not report: the reporter sends it
// once per run, so none follows the page's own or another exit path's.
void EmitFallbackAppExited(wifi::Controller& ctl);

// The fallback "app_exited", Down (its result is the controller's to
// record) and the flush.
void AppStopSequence(wifi::Controller& ctl, SteadyDuration flush_limit = kExitFlushLimit);

// What the console hook runs: in app mode the app stop sequence, in
// headless Wi-Fi mode Down and the flush.
std::function<void()> AppExitAction(std::shared_ptr<wifi::Controller> ctl,
                                    SteadyDuration flush_limit = kExitFlushLimit);
std::function<void()> WifiExitAction(std::shared_ptr<wifi::Controller> ctl,
                                     SteadyDuration flush_limit = kExitFlushLimit);

// What the interrupt watchers run once an interrupt came, each ending the
// process with 0: app mode's line and stop sequence; serve mode's line,
// the engine's Down and its reporter closed within the flush limit.
std::function<void()> AppInterruptWatcher(std::shared_ptr<wifi::Controller> ctl,
                                          SteadyDuration flush_limit = kExitFlushLimit);
std::function<void()> ServeInterruptWatcher(std::shared_ptr<engine::Engine> engine,
                                            SteadyDuration close_limit = kExitFlushLimit);

}  // namespace vx::cmd
