// The installer's message boxes, and the silent flag that keeps them shut.
#pragma once

#include <string_view>

#include "win/types.h"

namespace vx::setup {

// The title of every box the installer shows.
inline constexpr std::string_view kBoxTitle = "Dove 助手 WiFi 版";

struct Prompter {
  bool silent = false;

  // Silent: IDYES without showing anything. Otherwise the button pressed
  // (0 when no box could be shown); a text holding a NUL is shown as none.
  int MsgBox(std::string_view text, std::string_view title, win::UINT flags) const;
};

}  // namespace vx::setup
