// A program file replaced whole: the new bytes go to a temporary file
// beside the target, flushed to disk, then moved over it in one step.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::setup {

// On every failure the temporary file is removed and the target left as
// it was.
Error ReplaceFile(std::string_view path, std::string_view bytes);

}  // namespace vx::setup
