// The installer program: its command line run to an exit code.
#pragma once

#include <string>
#include <vector>

#include "vx-setup/setup_env.h"

namespace vx::setup {

// 0 for success (an uninstall the user declines included), 1 when install,
// uninstall or the cleanup fails, 2 for a command-line error and a failed
// verify-extract. `env`'s prompter takes the command line's silent flag.
int RunSetup(const std::vector<std::string>& args, SetupEnv env);

}  // namespace vx::setup
