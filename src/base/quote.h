// Text in double quotes with escapes, as messages quote names: \" \\ \n
// \t ..., \xHH for invalid bytes and control characters,
// \uHHHH for other characters that do not print.
#pragma once

#include <string>
#include <string_view>

namespace vx {

std::string QuoteText(std::string_view text);

}  // namespace vx
