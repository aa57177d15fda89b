// The file system every new machine starts with.
#pragma once

#include <string>

namespace vx::win::sim {

// Makes drive C: under `fs_root` (the machine's fs/ folder): the root,
// Windows, Program Files, ProgramData and the profile of the user "vx",
// with the access lists a fresh Windows 10 gives them. "" or what went
// wrong (a host file system without user extended attributes, above all).
std::string WriteDefaultFileSystem(const std::string& fs_root);

}  // namespace vx::win::sim
