/*
 * Lists a folder by running a Windows find over everything in it and collecting entries until none
 * are left. The opening call already delivers the first entry, so the loop stores before it
 * advances. An error part-way drops the entries gathered so far and names the folder instead.
 */
#include "base/folder_listing.h"

#include "base/strcat.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"

namespace vx::fs {
namespace {

// A find handle, closed with FindClose on every way out.
class FindHandle {
 public:
  explicit FindHandle(win::HANDLE h) : h_(h) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() { (void)win::FindClose(h_); }
  win::HANDLE get() const { return h_; }

 private:
  win::HANDLE h_;
};

Error ListError(std::string_view dir, win::DWORD code) {
  return Wrap(Win32Error(code), StrCat("list ", dir));
}

}  // namespace

bool FolderEntry::is_regular() const noexcept {
  // Either bit rules an entry out, so a link to a plain file is not regular either.
  return !(attributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT));
}

Result<std::vector<FolderEntry>> ListFolder(std::string_view dir) {
  std::vector<FolderEntry> out;
  win::WIN32_FIND_DATAW data;
  auto first = win::FindFirstFileW(winpath::Join(dir, "*"), &data);
  if (!first.ok()) {
    if (first.error == win::ERROR_FILE_NOT_FOUND) return out;  // nothing in it
    return ListError(dir, first.error);
  }
  // Wrapped only after success, because the destructor closes whatever handle it was given.
  FindHandle find(first.value);
  for (;;) {
    if (data.cFileName != "." && data.cFileName != "..") {
      out.push_back({.name = std::move(data.cFileName),
                     .attributes = data.dwFileAttributes,
                     .size = data.nFileSize,
                     .last_write = data.ftLastWriteTime});
    }
    win::DWORD code = win::FindNextFileW(find.get(), &data);
    if (code == win::ERROR_NO_MORE_FILES) return out;
    if (code != 0) return ListError(dir, code);
  }
}

}  // namespace vx::fs
