// The DHCP server's console lines: "[wifi] [dhcp] " and the text, on
// standard output.
#pragma once

#include <string_view>

namespace vx::wifi {

void PrintDhcpLine(std::string_view text);

}  // namespace vx::wifi
