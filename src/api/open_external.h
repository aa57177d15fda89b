// Opening a link in the user's default browser.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::api {

// Hands `url` exactly as given to the shell's default verb, shown normally.
// "encode browser URL: ..." for text Windows cannot take (a NUL), and
// "ShellExecuteW browser URL: ..." with the shell's error.
Error OpenExternal(std::string_view url);

}  // namespace vx::api
