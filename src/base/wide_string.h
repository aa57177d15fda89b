// Text handed to a wide-string Windows function: the one thing that cannot
// be converted is an embedded NUL, which would silently cut the text.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx {

// The error "invalid argument" for text holding a NUL character.
Error CheckWideString(std::string_view text);

}  // namespace vx
