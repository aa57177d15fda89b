// The network-control debug line: "[ics-dbg] " and the text on standard
// error, only while VX_DBG is set and not empty. The sharing code, the
// bypass router and the firewall rule print their causes through it.
#pragma once

#include <string_view>

#include "base/strcat.h"

namespace vx::winnet {

bool DebugLineEnabled();
// Writes the line whatever VX_DBG says; Dbg is the one to call.
void WriteDebugLine(std::string_view text);

// Dbg("setIPEnableRouter(1): ", err.text()); the text is only assembled
// when the line is printed.
template <class... Args>
void Dbg(const Args&... args) {
  if (DebugLineEnabled()) WriteDebugLine(StrCat(args...));
}

}  // namespace vx::winnet
