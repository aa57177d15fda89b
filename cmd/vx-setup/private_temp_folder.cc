/*
 * Creates a randomly named folder, restricts its access and hands it out only if it is still
 * empty. A failure after creation removes the folder again.
 */
#include "vx-setup/private_temp_folder.h"

#include "base/folder_listing.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "vx-setup/remove_tree.h"
#include "win/errors.h"
#include "win/files.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::setup {

Result<std::string> MakePrivateTempFolder(std::string_view prefix) {
  auto temp = win::GetTempPathW();
  if (!temp.ok()) return Wrap(Win32Error(temp.error), "GetTempPathW");
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight bytes become 16 hexadecimal digits after the prefix.
    auto suffix = RandomBytes(8);
    if (!suffix.ok()) return suffix.error();
    std::string path = winpath::Join(temp.value, StrCat(prefix, HexEncode(*suffix)));
    win::DWORD code = win::CreateDirectoryW(path);
    // Only a taken name is tried again, up to 100 times; an existing folder is never reused, and
    // other errors end the call.
    if (code == win::ERROR_ALREADY_EXISTS) continue;
    if (code != 0) return Wrap(Win32Error(code), StrCat("create ", path));
    Error err = winprivate::SecureAdminSystemPath(path);
    if (!err) {
      // Listed after the access is restricted, so an entry added between creation and restriction
      // is still found.
      auto entries = fs::ListFolder(path);
      if (!entries.ok()) {
        err = entries.error();
      } else if (!entries->empty()) {
        err = MakeError(StrCat(path, " is not empty"));
      }
    }
    if (err) {
      (void)RemoveTree(path);
      return err;
    }
    return path;
  }
  return MakeError(StrCat("create a folder in ", temp.value, ": no free name"));
}

}  // namespace vx::setup
