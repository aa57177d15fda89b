// The addresses app mode prints and opens.
#pragma once

#include <string>
#include <string_view>

namespace vx::cmd {

// "http://" + the address the control API listens on (the server's, which
// stands for an empty -serve-addr too), then "?" + `uiq` when there is one.
std::string PageAddress(std::string_view listen_addr, std::string_view uiq);

// The page address + "#token=" + the token, query-escaped.
std::string WindowAddress(std::string_view page_address, std::string_view token);

// Letters, digits and "-_.~" as they are, a space as "+", every other byte
// as "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view text);

}  // namespace vx::cmd
