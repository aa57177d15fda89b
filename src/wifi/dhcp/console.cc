#include "wifi/dhcp/console.h"

#include <cstdio>

#include "base/strcat.h"

namespace vx::wifi {

void PrintDhcpLine(std::string_view text) {
  // One write per line, so lines of concurrent requests never interleave.
  const std::string line = StrCat("[wifi] [dhcp] ", text, "\n");
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vx::wifi
