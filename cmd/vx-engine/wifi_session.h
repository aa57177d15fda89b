// The headless Wi-Fi mode once its controller is built: the console exit
// hook with the Wi-Fi exit action, the interrupt context (with -duration),
// the connect at start (a failure fatal after its telemetry), and the
// disconnect and flush once the context ends.
#pragma once

#include <memory>

#include "vx-engine/exit_paths.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

// Ends the process with 0 once disconnected, without static destruction:
// a native helper's watcher may still hold the layer's handles. A failed
// connect is fatal.
[[noreturn]] void RunWifiSession(std::shared_ptr<wifi::Controller> ctl, SteadyDuration duration,
                                 ExitLimits limits = {});

}  // namespace vx::cmd
