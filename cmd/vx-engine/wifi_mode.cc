// The headless Wi-Fi mode: the controller connects at start and stays on
// until an interrupt or -duration, then disconnects; no control API, token
// or window.
#include "vx-engine/controller_options.h"
#include "vx-engine/desktop.h"
#include "vx-engine/entry.h"
#include "vx-engine/single_instance.h"
#include "vx-engine/wifi_session.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

int RunWifiMode(RunFlags& flags) {
  if (flags.machine.empty()) Fatal("-wifi 需要 -machine <machineId>");
  EnsureSingleInstance(
      {.focus_existing_window = FocusExistingWindow, .message_box = ShowMessageBox});
  // It recovers what an earlier run left before it returns.
  std::shared_ptr<wifi::Controller> ctl =
      wifi::Controller::New(ControllerOptionsOf(flags, flags.machine));
  RunWifiSession(std::move(ctl), flags.duration);
}

}  // namespace vx::cmd
