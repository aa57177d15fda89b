// The hotspot controller's options as the app and headless Wi-Fi modes
// fill them from the command line; the rest take the controller's
// defaults.
#pragma once

#include <string>

#include "vx-engine/run_flags.h"
#include "wifi/controller/options.h"

namespace vx::cmd {

wifi::Options ControllerOptionsOf(const RunFlags& flags, std::string machine_id);

}  // namespace vx::cmd
