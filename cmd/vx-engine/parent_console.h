// The console a shell started the program from: a program of the desktop
// starts without standard files, so its console lines would go nowhere.
#pragma once

#include "win/types.h"

namespace vx::cmd {

// Whether the standard file (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE) is there
// and can be asked what it is.
bool StandardFileUsable(win::DWORD which);

// When standard output or standard error is not usable, attaches to the
// parent's console and puts its output in place of each that is not (one
// that cannot be opened stays as it was).
void AttachParentConsole();

}  // namespace vx::cmd
