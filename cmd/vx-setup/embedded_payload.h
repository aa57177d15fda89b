// The payload linked into the installer program.
#pragma once

#include "vx-setup/payload.h"

namespace vx::setup {

Payload EmbeddedPayload();

}  // namespace vx::setup
