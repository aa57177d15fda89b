// Where the client log lives and what its files are called.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::clientlog {

inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::string_view kRotatedSuffix = ".1";

// "logs" in the data folder under ProgramData (trimmed) or, without one,
// under the user's cache folder.
Result<std::string> DefaultLogFolder();

// The local date of `t` as YYYYMMDD.
std::string LocalDateStamp(std::chrono::system_clock::time_point t);

// "client-YYYYMMDD.jsonl" for the local date of `t`.
std::string CurrentLogFileName(std::chrono::system_clock::time_point t);

// Whether the log counts a file of this name as its own: a current file or
// a rotated one. Other files in the folder are left alone.
bool IsLogFileName(std::string_view name);

}  // namespace vx::clientlog
