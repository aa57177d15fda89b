/*
 * Deletes a file or a folder with its content, children first, and carries on past failures so
 * that as much as possible goes. A missing path is success.
 */
#include "vx-setup/remove_tree.h"

#include "base/folder_listing.h"
#include "base/fs.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"

namespace vx::setup {
namespace {

Error RemoveOne(std::string_view path, const fs::FileInfo& info) {
  win::DWORD code = info.is_dir() ? win::RemoveDirectoryW(path) : win::DeleteFileW(path);
  if (code == 0 || code == win::ERROR_FILE_NOT_FOUND || code == win::ERROR_PATH_NOT_FOUND) {
    return {};
  }
  return Wrap(Win32Error(code),
              std::string(info.is_dir() ? "remove folder " : "remove ") + std::string(path));
}

}  // namespace

Error RemoveTree(std::string_view path) {
  auto info = fs::Stat(path);
  if (!info.ok()) return fs::IsNotExist(info.error()) ? Error() : info.error();
  Error first;
  // A link to a folder is removed itself but not entered, so the content of its target stays.
  if (info->is_dir() && !info->is_reparse_point()) {
    auto entries = fs::ListFolder(path);
    if (!entries.ok()) {
      if (!fs::IsNotExist(entries.error())) first = entries.error();
    } else {
      for (const fs::FolderEntry& e : *entries) {
        Error err = RemoveTree(winpath::Join(path, e.name));
        if (err && !first) first = err;
      }
    }
  }
  // Tried even after a child failed; the child's error is returned then, as it is the cause of the
  // folder not being empty.
  Error err = RemoveOne(path, *info);
  return first ? first : err;
}

}  // namespace vx::setup
