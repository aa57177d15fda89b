/*
 * Pins the folders above a credentials file by opening each one and keeping its handle. The path
 * is first split into a list by text alone, then the list is walked from the outermost folder
 * inwards, and last the innermost handle has its access list checked. The handles gather in one
 * HeldHandles, which the caller receives on success and whose destructor closes them on an early
 * return.
 */
#include "vx-engine/credentials/parent_chain.h"

#include <string>

#include "base/strcat.h"
#include "base/winpath.h"
#include "vx-engine/credentials/canonical_acl.h"
#include "vx-engine/credentials/credentials_errors.h"
#include "win/files.h"

namespace vx::cmd {
namespace {

// Backup semantics open a folder; the reparse flag opens a link itself, so
// that it is seen rather than followed.
constexpr win::DWORD kFolderAccess = win::READ_CONTROL | win::FILE_READ_ATTRIBUTES;
// Delete sharing is left out on purpose: it is what blocks a rename or removal while the handle is
// open.
constexpr win::DWORD kFolderShare = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
constexpr win::DWORD kFolderFlags =
    win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;

Error ChainRefused(std::string text) { return MakeError(kCredentialsPathRefused, std::move(text)); }

// The folders from the file's own up to just below the root.
Result<std::vector<std::string>> ChainOf(std::string_view path) {
  const std::string volume = winpath::VolumeName(path);
  const std::string root = winpath::Clean(StrCat(volume, "\\"));
  std::string folder = winpath::Dir(path);
  if (volume.empty() || folder == root) {
    return ChainRefused(
        "credentials file must be inside a protected directory below the volume root");
  }
  // For C:\a\b\cred.json the list becomes C:\a\b, C:\a; the root itself is not included.
  std::vector<std::string> chain;
  while (folder != root) {
    std::string parent = winpath::Dir(folder);
    // A folder that is its own parent would never reach the root, and the loop would not end.
    if (parent == folder) return ChainRefused("credentials parent chain is invalid");
    chain.push_back(std::move(folder));
    folder = std::move(parent);
  }
  return chain;
}

Error HoldFolder(const std::string& folder, HeldHandles& held) {
  auto opened =
      win::CreateFileW(folder, kFolderAccess, kFolderShare, win::OPEN_EXISTING, kFolderFlags);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "lock credentials parent chain");
  // Handed over before the checks below, so that a refusal closes this handle too.
  held.Add(win::UniqueHandle(opened.value));
  auto info = win::GetFileInformationByHandle(held.Last());
  if (!info.ok()) return Wrap(Win32Error(info.error), "inspect credentials parent chain");
  const win::DWORD attrs = info.value.dwFileAttributes;
  if (!(attrs & win::FILE_ATTRIBUTE_DIRECTORY) || (attrs & win::FILE_ATTRIBUTE_REPARSE_POINT)) {
    return ChainRefused("credentials parent chain must contain only non-reparse directories");
  }
  return {};
}

}  // namespace

void CloseHandles(std::vector<win::UniqueHandle>& handles) {
  while (!handles.empty()) {
    handles.back().reset();
    handles.pop_back();
  }
}

Result<HeldHandles> LockCredentialParentChain(std::string_view path) {
  auto chain = ChainOf(path);
  if (!chain.ok()) return chain.error();
  HeldHandles held;
  // Outermost first: each folder is already held when the one inside it is opened by path.
  for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
    if (Error err = HoldFolder(*it, held)) return err;
  }
  // ChainOf never returns an empty list, so Last is valid here and is the file's own folder.
  if (Error err = RequireCanonicalCredentialACL(held.Last(), "credentials parent directory",
                                                kCredentialFolderEntryFlags)) {
    return err;
  }
  return held;
}

}  // namespace vx::cmd
