// The file steps of one write: rotation of a full file, the append of one
// line, and the folder's size and count limits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::clientlog {

// Protects a file or folder (production: SecureAdminSystemPath).
using SecureFn = std::function<Error(std::string_view path)>;

struct FolderLimits {
  uint64_t max_file_bytes = 0;
  uint64_t max_total_bytes = 0;
  uint64_t max_files = 0;
};

// When `target` would grow past `max_file_bytes` with `line_bytes` more,
// moves it to its ".1" name (replacing an older one) and protects that.
// A missing target needs nothing; one that is not a regular file is
// refused.
Error RotateIfFull(const std::string& target, uint64_t line_bytes, uint64_t max_file_bytes,
                   const SecureFn& secure);

// Appends `line` to `target`, created when missing, never through a link,
// protected before anything is written; flushed to disk and closed. A file
// this call created and could not protect is removed again.
Error AppendLine(const std::string& target, std::string_view line, const SecureFn& secure);

// Removes the oldest log files of `dir` (by modification time, then path)
// while the folder holds too many or too large ones; `current` is never
// removed, and once it is all that is left the limits give way.
Error EnforceLimits(std::string_view dir, const std::string& current, const FolderLimits& limits);

}  // namespace vx::clientlog
