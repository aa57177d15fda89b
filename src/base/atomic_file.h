// Write-through replacement of a whole file: a temporary file in the same
// folder, created exclusively, written, flushed, then moved into place.
// Readers see the old content or the new, never a torn mix.
//
// A writer killed mid-write leaves its temporary file behind. Each store
// sweeps its own when it loads (RemoveStaleTemps): the writer holds its
// temporary file open without delete sharing from creation to close, so a
// live writer's file cannot be removed, and a writer whose closed file was
// swept before its move writes it again.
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
  // a fresh random name beside the target, `temp_prefix` (or the target's
  // base name and ".tmp-") followed by digits.
  std::string temp_path;
  std::string temp_prefix;
  // Runs on the temporary file right after it is created (to protect it,
  // say); its error, as it is, abandons the write.
  std::function<Error(std::string_view temp_path)> on_temp_created;
  AtomicWriteSteps steps;
};

// On every failure the temporary file is closed and removed, and the target
// is untouched.
Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options = {});

// The temporary names of the target `path` (its base name and ".tmp-") and
// of stores that name theirs otherwise.
std::string TempPrefixOf(std::string_view path);

struct TempSweep {
  int removed = 0;
  int held = 0;  // open in a live writer, left alone
  Error error;   // the listing's or a removal's failure; the sweep went on
};

// Removes the files in `dir` named `prefix` followed by decimal digits,
// except those a live writer holds open (the removal is refused as a
// sharing violation). Best effort: a load goes on whatever this finds.
TempSweep RemoveStaleTemps(std::string_view dir, std::string_view prefix);
// The same for the temporary names of the target `path`.
TempSweep RemoveStaleTemps(std::string_view path);

}  // namespace vx::fs
