#include "winnet/debug_line.h"

#include <cstdio>
#include <string>

#include "base/environment.h"

namespace vx::winnet {

bool DebugLineEnabled() { return !EnvironmentValue("VX_DBG").empty(); }

void WriteDebugLine(std::string_view text) {
  std::string line = "[ics-dbg] ";
  line.append(text).push_back('\n');
  // One write, so that lines of concurrent tasks do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vx::winnet
