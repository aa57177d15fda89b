// What an error text may carry into a telemetry field: the hotspot's name
// and passphrase, credential values, proxy links and bearer tokens are
// replaced, control characters blanked, and the text cut to 500 bytes on a
// character boundary. The patterns are compiled once and only read after
// that, so every function here is safe from any task.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vx::wifi {

inline constexpr size_t kDiagnosticTextMaxBytes = 500;

inline constexpr std::string_view kRedacted = "<redacted>";
inline constexpr std::string_view kRedactedURL = "<redacted-url>";
inline constexpr std::string_view kRedactedBearer = "Bearer <redacted>";
inline constexpr std::string_view kRedactedFlag = "--credential <redacted>";

// The longest prefix of at most `max_bytes` bytes that does not end inside
// a character; "" for a limit below 1.
std::string TruncateDiagnosticUTF8(std::string_view text, int max_bytes);

// In this order: every known secret (longest first; blank ones skipped)
// wherever it occurs, links, bearer credentials, credential flags with
// their value, values of credential keys (the key and its separator stay),
// control characters but line feed and tab to blanks; then trimmed and cut
// to kDiagnosticTextMaxBytes.
std::string RedactDiagnosticText(std::string_view text, const std::vector<std::string>& secrets);

// The error's text and, when a modern backend error in its chain has a
// cause, that cause's text on a line of its own, redacted; "" for none.
std::string DiagnosticErrorText(const Error& err, const std::vector<std::string>& secrets);

}  // namespace vx::wifi
