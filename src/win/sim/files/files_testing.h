// File-system objects as another program would have left them: reparse
// points, hard links and descriptors set without any access check.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win::sim {

DWORD MakeSymbolicLink(std::string_view link, std::string_view target);
DWORD MakeJunction(std::string_view link, std::string_view target_folder);
DWORD MakeHardLink(std::string_view existing, std::string_view new_link);

// Sets a whole descriptor ("O:...G:...D:...") without any access check, as
// an earlier owner would have; and reads one back in full.
DWORD ForceSecurity(std::string_view path, std::string_view sddl);
std::string SecuritySddl(std::string_view path);

}  // namespace vx::win::sim
