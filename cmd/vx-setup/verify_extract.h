// "-verify-extract": the payload written out, for a build to check.
#pragma once

#include <string_view>

#include "base/error.h"
#include "vx-setup/payload.h"

namespace vx::setup {

// Makes `dir` with its parents and writes the engine program into it as
// "vx-helper-wifi.exe" (a plain write over whatever is there).
Error VerifyExtract(std::string_view dir, const Payload& payload);

}  // namespace vx::setup
