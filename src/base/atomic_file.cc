#include "base/atomic_file.h"

#include <string>

#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"

namespace vx::fs {
namespace {

// Removes the temporary file unless the write got as far as publishing it.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  ~TempGuard() {
    if (!path_.empty()) (void)Remove(path_);
  }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace

Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options) {
  auto file = CreateTemp(winpath::Dir(path), StrCat(winpath::Base(path), ".tmp-"));
  if (!file.ok()) return file.error();
  TempGuard guard(file->path());
  if (options.on_temp_created) {
    if (Error err = options.on_temp_created(file->path())) return err;
  }
  if (Error err = file->Write(data)) return err;
  if (Error err = file->Sync()) return err;
  if (Error err = file->Close()) return err;
  if (Error err = Rename(file->path(), path, options.replace)) return err;
  guard.Release();
  return {};
}

}  // namespace vx::fs
