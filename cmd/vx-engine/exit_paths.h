// The orderly ways out of the app and headless Wi-Fi modes: the last
// telemetry flushed within its bound, and the app's stop sequence.
#pragma once

#include "wifi/controller/controller.h"

namespace vx::cmd {

// How long the way out waits for the last upload.
inline constexpr auto kExitFlushLimit = std::chrono::seconds(3);

// FlushTelemetry within kExitFlushLimit; a failure is one line on
// standard error (what was not sent stays in the spool for the next start).
void FlushControllerTelemetry(wifi::Controller& ctl);

// The fallback "app_exited" (the reporter sends it once per run, so none
// follows the page's own), Down (its result is the controller's to
// record) and the flush.
void AppStopSequence(wifi::Controller& ctl);

}  // namespace vx::cmd
