// Uninstalling: the engine stopped and the network recovered, then the
// shortcuts, the Start Menu folder and the uninstall entry removed; the
// install folder goes once this process has ended. The data folder under
// ProgramData stays.
#pragma once

#include "base/error.h"
#include "vx-setup/setup_env.h"

namespace vx::setup {

// An uninstall the user declines is a success that changes nothing.
Error Uninstall(const SetupEnv& env);

}  // namespace vx::setup
