// Write-through replacement of a whole file: a temporary file in the same
// folder, created exclusively, written, flushed, then moved into place.
// Readers see the old content or the new, never a torn mix.
#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"

namespace vx::fs {

struct AtomicWriteOptions {
  // Replace an existing target; false refuses one (error IsExist).
  bool replace = true;
  // Runs on the temporary file right after it is created (to protect it,
  // say); an error abandons the write.
  std::function<Error(std::string_view temp_path)> on_temp_created;
};

// On every failure the temporary file is removed and the target untouched.
Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options = {});

}  // namespace vx::fs
