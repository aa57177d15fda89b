// The client log's failure codes, one table for the whole folder. Nothing
// outside the log sees them but its tests: the writer drops a record that
// fails, silently.
#pragma once

#include <string_view>

namespace vx::clientlog {

// Construction.
inline constexpr std::string_view kBaseUnavailable = "client_log_base_unavailable";
inline constexpr std::string_view kDirNotAbsolute = "client_log_dir_not_absolute";
inline constexpr std::string_view kInvalidAppSession = "invalid_app_session";

// A record that may not be written.
inline constexpr std::string_view kInvalidIdentity = "invalid_record_identity";
inline constexpr std::string_view kInvalidAttemptSession = "invalid_attempt_session";
inline constexpr std::string_view kInvalidErrorCode = "invalid_error_code";
inline constexpr std::string_view kInvalidDuration = "invalid_duration";
inline constexpr std::string_view kUnsafeAttrKey = "unsafe_attribute_key";
inline constexpr std::string_view kUnsafeAttrType = "unsafe_attribute_type";
inline constexpr std::string_view kUnsafeAttrString = "unsafe_attribute_string";
inline constexpr std::string_view kUnsafeAttrInteger = "unsafe_attribute_integer";
inline constexpr std::string_view kRecordTooLong = "record_exceeds_bound";

// The log files.
inline constexpr std::string_view kNotRegularFile = "not_regular_file";
inline constexpr std::string_view kCandidateNotRegular = "candidate_not_regular";
inline constexpr std::string_view kShortWrite = "short_write";

}  // namespace vx::clientlog
