#include "vx-setup/replace_file.h"

#include "base/atomic_file.h"
#include "base/strcat.h"
#include "base/winpath.h"

namespace vx::setup {

// Both modes the installer writes with (0755, 0644) leave a file writable,
// which is all a mode means to Windows: nothing is set beyond the write.
Error ReplaceFile(std::string_view path, std::string_view bytes) {
  fs::AtomicWriteOptions options;
  options.temp_prefix = StrCat(".", winpath::Base(path), "-new-");
  return fs::WriteFileAtomic(path, bytes, options);
}

}  // namespace vx::setup
