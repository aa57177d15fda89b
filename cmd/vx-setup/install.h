// Installing (or updating) the engine program with its icon, uninstaller,
// shortcuts and uninstall entry.
#pragma once

#include "base/error.h"
#include "vx-setup/setup_env.h"

namespace vx::setup {

// Each step's failure names the step. Nothing is rolled back: files
// already replaced stay. A failure before any file was replaced (the
// running engine could not be stopped, or the network not recovered)
// leaves the install folder as it was.
Error Install(const SetupEnv& env);

}  // namespace vx::setup
