/*
 * Replaces a file by filling a temporary one and renaming it to the target, and clears away
 * temporaries left by earlier writers. WriteOnce goes through create, caller's hook, write, sync,
 * close and rename in that order; once the file exists, a failure returns through TempFile, whose
 * destructor does the cleanup. RemoveStaleTemps recognises leftovers by a prefix followed by
 * digits.
 */
#include "base/atomic_file.h"

#include <string>

#include "base/folder_listing.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "win/errors.h"

namespace vx::fs {
namespace {

Error Step(std::string_view context, const Error& err) {
  return context.empty() ? err : Wrap(err, context);
}

// Owns the temporary file: closes it (Windows refuses to delete an open
// file) and removes it, unless the write got as far as publishing it.
class TempFile {
 public:
  // The path is read from file_, not from the moved-from parameter, so file_ must stay declared
  // before path_.
  explicit TempFile(File file) : file_(std::move(file)), path_(file_.path()) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (path_.empty()) return;
    (void)file_.Close();
    (void)Remove(path_);
  }
  File& file() { return file_; }
  const std::string& path() const { return path_; }
  // An empty path_ tells the destructor that nothing is left to remove.
  void Published() { path_.clear(); }

 private:
  File file_;
  std::string path_;
};

// Empty is false, so a file named exactly like the prefix is not swept.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// One attempt; `swept` tells that the temporary file was gone at the move.
Error WriteOnce(std::string_view path, std::string_view data, const AtomicWriteOptions& options,
                bool* swept) {
  const AtomicWriteSteps& steps = options.steps;
  std::string prefix = options.temp_prefix.empty() ? TempPrefixOf(path) : options.temp_prefix;
  auto created = options.temp_path.empty() ? CreateTemp(winpath::Dir(path), prefix)
                                           : CreateExclusive(options.temp_path);
  // Returns before a TempFile exists, so a file that was already there is not removed by the
  // destructor.
  if (!created.ok()) return Step(steps.create_temp, created.error());
  TempFile temp(std::move(*created));
  // Runs while the file is still empty, so protection set here is in place before any data is
  // written.
  if (options.on_temp_created) {
    if (Error err = options.on_temp_created(temp.path())) return err;
  }
  if (Error err = temp.file().Write(data)) return Step(steps.write, err);
  // The data is flushed before the rename, so the target's name does not come to point at
  // unwritten content.
  if (Error err = temp.file().Sync()) return Step(steps.sync, err);
  if (Error err = temp.file().Close()) return Step(steps.close, err);
  if (Error err = Rename(temp.path(), path, options.replace)) {
    // A temporary that is still there, as when the target exists and replace is false, means the
    // failure is final and not worth a retry.
    auto there = Stat(temp.path());
    *swept = !there.ok() && IsNotExist(there.error());
    return Step(steps.publish, err);
  }
  temp.Published();
  return {};
}

}  // namespace

// A retry starts over with a new temporary, so on_temp_created can run twice in one call.
Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options) {
  bool swept = false;
  Error err = WriteOnce(path, data, options, &swept);
  // Another process's sweep took the closed file before the move: once more
  // (a second loss in a row is reported).
  if (err && swept) err = WriteOnce(path, data, options, &swept);
  return err;
}

std::string TempPrefixOf(std::string_view path) { return StrCat(winpath::Base(path), ".tmp-"); }

TempSweep RemoveStaleTemps(std::string_view dir, std::string_view prefix) {
  TempSweep out;
  auto entries = ListFolder(dir);
  if (!entries.ok()) {
    // A folder that does not exist has nothing to sweep and is not reported as an error.
    if (!IsNotExist(entries.error())) out.error = entries.error();
    return out;
  }
  for (const FolderEntry& e : *entries) {
    std::string_view name = e.name;
    // With the prefix "a.tmp-", "a.tmp-123" qualifies and "a.tmp-12x" does not. Testing the prefix
    // first keeps substr within the name.
    if (!e.is_regular() || !name.starts_with(prefix) || !AllDigits(name.substr(prefix.size()))) {
      continue;
    }
    Error err = RemoveIfExists(winpath::Join(dir, name));
    if (!err) {
      ++out.removed;
    } else if (IsWin32(err, win::ERROR_SHARING_VIOLATION)) {
      ++out.held;
    } else if (!out.error) {
      // Only the first failure is kept; later ones are dropped while the loop goes on.
      out.error = err;
    }
  }
  return out;
}

TempSweep RemoveStaleTemps(std::string_view path) {
  return RemoveStaleTemps(winpath::Dir(path), TempPrefixOf(path));
}

}  // namespace vx::fs
