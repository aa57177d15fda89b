// Private files and folders: full control for SYSTEM and Administrators,
// nobody else, nothing inherited.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::winprivate {

// The protected list every private state file and folder carries.
inline constexpr const char* kAdminSystemSddl = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Gives an existing file or folder the protected list, after refusing
// relative paths, reparse points and files with extra hard links (they could
// redirect or alias the object). An object whose list shuts out the
// Administrators is repaired by taking ownership first. Any error means the
// object is not safe to use.
Error SecureAdminSystemPath(std::string_view path);

}  // namespace vx::winprivate
