// The file system every new machine starts with.
#pragma once

#include <string>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

// Makes the new machine's fs/ folder: the share folder unc/ and drive C:
// with the root, Windows, Program Files, ProgramData and the profile of
// the user "vx", with the access lists a fresh Windows 10 gives them. ""
// or what went wrong (a host file system without user extended
// attributes, above all).
std::string WriteNewFileSystem(const Machine& made);

}  // namespace vx::win::sim
