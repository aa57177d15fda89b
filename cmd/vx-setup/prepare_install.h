// Before files are replaced or removed: a running engine asked to
// disconnect and ended, and the network proven back to normal by the new
// engine's offline recovery.
#pragma once

#include "base/error.h"
#include "vx-setup/setup_env.h"

namespace vx::setup {

// Nothing of the install folder has been changed when this fails.
Error PrepareExistingInstall(const SetupEnv& env);

}  // namespace vx::setup
