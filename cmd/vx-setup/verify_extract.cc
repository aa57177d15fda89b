#include "vx-setup/verify_extract.h"

#include "base/fs.h"
#include "base/winpath.h"
#include "vx-setup/places.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::setup {
namespace {

Error WritePlainFile(const std::string& path, std::string_view bytes) {
  auto opened =
      win::CreateFileW(path, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, win::FILE_ATTRIBUTE_NORMAL);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "open " + path);
  fs::File file(win::UniqueHandle(opened.value), path);
  if (Error err = file.Write(bytes)) return err;
  return file.Close();
}

}  // namespace

Error VerifyExtract(std::string_view dir, const Payload& payload) {
  if (Error err = fs::MkdirAll(dir)) return err;
  return WritePlainFile(winpath::Join(dir, kEngineFileName), payload.engine);
}

}  // namespace vx::setup
