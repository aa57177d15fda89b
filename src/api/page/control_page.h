// The control page as the program carries it: one HTML document, CRLF line
// ends, styles, script and typeface inline (assembled at build time from
// the files beside this header).
#pragma once

#include <string_view>

namespace vx::api {

std::string_view ControlPageBytes();

}  // namespace vx::api
