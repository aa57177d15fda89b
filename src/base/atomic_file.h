// Write-through replacement of a whole file: a temporary file in the same
// folder, created exclusively, written, flushed, then moved into place.
// Readers see the old content or the new, never a torn mix.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::fs {

// What each step's failure is wrapped in ("write device salt: <cause>");
// an empty text returns the failure as it is.
struct AtomicWriteSteps {
  std::string_view create_temp;
  std::string_view write;
  std::string_view sync;
  std::string_view close;
  std::string_view publish;
};

struct AtomicWriteOptions {
  // Replace an existing target; false refuses one (the error IsExist).
  bool replace = true;
  // The temporary file's exact name, for files whose format fixes it; a
  // file already there fails the write (IsExist) and is left alone. Empty:
  // a fresh random name beside the target.
  std::string temp_path;
  // Runs on the temporary file right after it is created (to protect it,
  // say); its error, as it is, abandons the write.
  std::function<Error(std::string_view temp_path)> on_temp_created;
  AtomicWriteSteps steps;
};

// On every failure the temporary file is closed and removed, and the target
// is untouched.
Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options = {});

}  // namespace vx::fs
