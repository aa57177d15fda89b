// Removing a folder with everything in it, or a file.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::setup {

// Removes `path` and, for a folder, all it holds. A link (junction or
// symbolic link) inside is removed as itself and never followed, so
// nothing outside the folder is touched. Nothing there counts as removed.
// Goes on past a failure; the first failure is returned.
Error RemoveTree(std::string_view path);

}  // namespace vx::setup
