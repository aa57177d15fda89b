// The shell's document opener. Result shape: the Windows error number of a
// failed open (0 on success), as the last error reads after a return value
// of 32 or less.
#pragma once

#include <string_view>

#include "win/types.h"

namespace vx::win {

using HWND = HANDLE;

// The show state of an ordinary window.
inline constexpr int SW_SHOWNORMAL = 1;

// Opens `file` with `verb` (empty: the default verb) as its association
// says: an http or https URL starts the default browser with the URL as its
// last argument. `parameters` and `directory` are handed to the program
// started; empty ones are none. ERROR_NO_ASSOCIATION when nothing is
// associated with the file (a PC without a browser, a verb no program
// offers); ERROR_INVALID_PARAMETER for an empty file; the process start's
// own error when the associated program cannot be started.
DWORD ShellExecuteW(HWND owner, std::string_view verb, std::string_view file,
                    std::string_view parameters, std::string_view directory, int show);

}  // namespace vx::win
