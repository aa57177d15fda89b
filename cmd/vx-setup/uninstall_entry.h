// The uninstall entry under the machine's Uninstall key.
#pragma once

#include "base/error.h"
#include "vx-setup/places.h"

namespace vx::setup {

// Creates or opens the key and writes its values in order.
Error RegisterUninstall(const InstallPaths& paths);

// Deletes the key; one that is not there counts as deleted.
Error DeleteUninstallRegistration();

}  // namespace vx::setup
