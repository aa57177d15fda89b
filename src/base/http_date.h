// HTTP-dates (the three forms HTTP/1.1 recipients must accept).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vx {

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate), "Sunday, 06-Nov-94
// 08:49:37 GMT" (the obsolete RFC 850 form; a two-digit year from 69 on is
// 19yy, below it 20yy) and "Sun Nov  6 08:49:37 1994" (asctime), tried in
// that order, each parsed strictly: names as written (case-sensitive),
// fixed field widths, exactly "GMT", nothing before or after. The weekday
// is checked for form only. nullopt when no form matches or a field is out
// of range.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

}  // namespace vx
