// The page's `winctl` calls, run on the window's thread: the user drags
// the window by the page's title area, minimises it or closes it; any
// other action does nothing.
#pragma once

#include <string_view>

#include "win/winuser.h"

namespace vx::cmd {

void HandleWinctl(win::HWND window, std::string_view action);

}  // namespace vx::cmd
