#include "base/atomic_file.h"

#include <string>

#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"

namespace vx::fs {
namespace {

Error Step(std::string_view context, const Error& err) {
  return context.empty() ? err : Wrap(err, context);
}

// Owns the temporary file: closes it (Windows refuses to delete an open
// file) and removes it, unless the write got as far as publishing it.
class TempFile {
 public:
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
  void Published() { path_.clear(); }

 private:
  File file_;
  std::string path_;
};

}  // namespace

Error WriteFileAtomic(std::string_view path, std::string_view data,
                      const AtomicWriteOptions& options) {
  const AtomicWriteSteps& steps = options.steps;
  auto created = options.temp_path.empty()
                     ? CreateTemp(winpath::Dir(path), StrCat(winpath::Base(path), ".tmp-"))
                     : CreateExclusive(options.temp_path);
  if (!created.ok()) return Step(steps.create_temp, created.error());
  TempFile temp(std::move(*created));
  if (options.on_temp_created) {
    if (Error err = options.on_temp_created(temp.path())) return err;
  }
  if (Error err = temp.file().Write(data)) return Step(steps.write, err);
  if (Error err = temp.file().Sync()) return Step(steps.sync, err);
  if (Error err = temp.file().Close()) return Step(steps.close, err);
  if (Error err = Rename(temp.path(), path, options.replace)) return Step(steps.publish, err);
  temp.Published();
  return {};
}

}  // namespace vx::fs
