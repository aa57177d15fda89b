// The one text cleaner every diagnostic string of the network control
// passes before it reaches telemetry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::winnet {

// `text` without invalid UTF-8, U+FFFD and control characters (U+0000 to
// U+001F, U+007F to U+009F), trimmed of white space at both ends, then
// cut by whole characters to at most `max_bytes` bytes (no trim after the
// cut).
std::string SanitizeDiagnosticString(std::string_view text, std::size_t max_bytes);

}  // namespace vx::winnet
