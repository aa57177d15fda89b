// RFC 3339 timestamps in UTC, with up to nine fraction digits and trailing
// zeros trimmed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx {

// "2026-12-15T19:14:44.5Z": UTC, up to nine fraction digits with trailing
// zeros trimmed, no fraction at all when it is zero ("...T19:14:44Z").
// Years outside 0000-9999 are written with as many digits as they need
// (and a '-' before 0).
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ('T' and 'Z' in
// either case; one or more fraction digits, nanoseconds kept, further
// digits dropped). Checks every field's range (no leap second).
// Error code "time_syntax".
Result<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view s);

}  // namespace vx
