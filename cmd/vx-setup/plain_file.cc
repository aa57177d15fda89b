/*
 * Creates or empties the file, writes all the bytes and closes it. Share mode 0 keeps others from
 * opening it meanwhile. A failed write can leave a partial file behind.
 */
#include "vx-setup/plain_file.h"

#include <string>

#include "base/fs.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::setup {

Error WritePlainFile(std::string_view path, std::string_view bytes) {
  auto opened =
      win::CreateFileW(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open " + std::string(path));
  fs::File file(win::UniqueHandle(opened.value), std::string(path));
  if (Error err = file.Write(bytes)) return err;
  return file.Close();
}

}  // namespace vx::setup
