// The access list of the control token and its folder.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::api {

// Gives `path` the protected list "D:P(A;;FA;;;SY)(A;;FA;;;BA)" (full
// control for SYSTEM and the Administrators, nothing inherited); owner,
// group and audit list stay as they are. The Windows error as it is.
Error ApplyAdminOnlyAcl(std::string_view path);

}  // namespace vx::api
