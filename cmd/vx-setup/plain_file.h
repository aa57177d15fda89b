// A file written whole in place, over whatever was there.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::setup {

Error WritePlainFile(std::string_view path, std::string_view bytes);

}  // namespace vx::setup
