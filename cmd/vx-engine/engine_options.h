// The engine driver's options as the command line fills them; the fields
// left empty take the driver's and the controller's defaults.
#pragma once

#include "engine/options.h"
#include "vx-engine/run_flags.h"

namespace vx::cmd {

engine::Options EngineOptionsOf(const RunFlags& flags);

}  // namespace vx::cmd
