// A fresh folder in the system's temporary folder that only SYSTEM and
// the Administrators can change, for a program the elevated installer
// writes and runs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::setup {

// Named `prefix` followed by a random part. It gets the protected list
// before anything is written into it and must then be empty: no one else
// can swap the program in it or plant a library beside it.
Result<std::string> MakePrivateTempFolder(std::string_view prefix);

}  // namespace vx::setup
