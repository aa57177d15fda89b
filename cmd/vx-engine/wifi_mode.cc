// The headless Wi-Fi mode: the controller connects at start and stays on
// until an interrupt or -duration, then disconnects; no control API, token
// or window.
#include "vx-engine/controller_options.h"
#include "vx-engine/desktop.h"
#include "vx-engine/entry.h"
#include "vx-engine/exit_paths.h"
#include "vx-engine/interrupt_context.h"
#include "vx-engine/single_instance.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

int RunWifiMode(RunFlags& flags) {
  if (flags.machine.empty()) Fatal("-wifi 需要 -machine <machineId>");
  EnsureSingleInstance(
      {.focus_existing_window = FocusExistingWindow, .message_box = ShowMessageBox});
  // It recovers what an earlier run left before it returns.
  auto ctl = wifi::Controller::New(ControllerOptionsOf(flags, flags.machine));
  InterruptContext interrupt(flags.duration);
  if (Error err = ctl->Up()) {
    FlushControllerTelemetry(*ctl);
    Fatal(err.text());
  }
  while (!interrupt.ctx().Wait(std::chrono::hours(1))) {
  }
  (void)ctl->Down();
  FlushControllerTelemetry(*ctl);
  return 0;
}

}  // namespace vx::cmd
