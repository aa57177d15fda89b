/*
 * ReadDeleteCredentialsFile runs the whole sequence on one open handle, and the other functions
 * are its steps. The identity taken after the open is what the later recheck compares with, both
 * for that handle and for a second, short-lived open of the path. Deletion is only marked on the
 * handle, so the close that follows carries it out, and the path is looked up after that. The
 * buffer is cleared on every exit between the start of the read and the final lookup.
 */
#include "vx-engine/credentials/consume.h"

#include "vx-engine/credentials/canonical_acl.h"
#include "vx-engine/credentials/credentials_errors.h"
#include "vx-engine/credentials/parent_chain.h"
#include "vx-engine/credentials/wipe.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::cmd {
namespace {

// Reading and deleting, and nobody else writing, renaming or deleting it
// meanwhile.
constexpr win::DWORD kFileAccess = win::GENERIC_READ | win::DELETE;
constexpr win::DWORD kFileShare = win::FILE_SHARE_READ;
// The second look asks for no right that sharing weighs, so it opens even
// against the handle held.
constexpr win::DWORD kRecheckAccess = win::FILE_READ_ATTRIBUTES;
constexpr win::DWORD kRecheckShare = win::FILE_SHARE_READ | win::FILE_SHARE_DELETE;

void Call(const std::function<void()>& seam) {
  if (seam) seam();
}

// One ReadFile may return less than was asked, so reading goes on until a zero-byte read marks the
// end or the buffer is full. A full buffer is no error here: with 4097 bytes of room, a 5000-byte
// file returns 4097 and the caller judges the length.
Result<std::size_t> ReadAll(win::HANDLE file, std::span<char> buffer) {
  std::size_t n = 0;
  while (n < buffer.size()) {
    auto read = win::ReadFile(file, buffer.subspan(n));
    if (!read.ok()) return Win32Error(read.error);
    if (read.value == 0) break;
    n += read.value;
  }
  return n;
}

// After the close that deleted it, the path must name nothing.
Error VerifyDeleted(std::string_view path) {
  auto attrs = win::GetFileAttributesW(path);
  if (attrs.ok()) {
    return MakeError(kCredentialsNotDeleted, "delete consumed credentials file: path still exists");
  }
  // Either not-found code shows that the path is gone; any other failure, such as access denied,
  // proves nothing and is reported.
  if (attrs.error == win::ERROR_FILE_NOT_FOUND || attrs.error == win::ERROR_PATH_NOT_FOUND) {
    return {};
  }
  return Wrap(Win32Error(attrs.error), "verify consumed credentials deletion");
}

}  // namespace

Result<FileIdentity> InspectCredentialFileHandle(win::HANDLE file) {
  auto info = win::GetFileInformationByHandle(file);
  if (!info.ok()) return Wrap(Win32Error(info.error), "inspect credentials file");
  const win::DWORD attrs = info.value.dwFileAttributes;
  if (attrs & (win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_DIRECTORY)) {
    return MakeError(kCredentialsPathRefused,
                     "credentials path must be a regular non-reparse file");
  }
  // A second hard link would keep the content reachable under another name after this one is
  // deleted.
  if (info.value.nNumberOfLinks != 1) {
    return MakeError(kCredentialsPathRefused, "credentials file must have exactly one hard link");
  }
  return FileIdentity{info.value.dwVolumeSerialNumber, info.value.nFileIndex};
}

Error RecheckCredentialPath(std::string_view path, win::HANDLE file, const FileIdentity& identity) {
  auto held = InspectCredentialFileHandle(file);
  if (!held.ok()) return Wrap(held.error(), "credentials file changed during consumption");
  if (*held != identity) {
    return MakeError(kCredentialsFileChanged,
                     "credentials file identity changed during consumption");
  }
  // Opened without following a reparse point, so a link put in the file's place is itself
  // inspected and refused, not its target.
  auto reopened = win::CreateFileW(path, kRecheckAccess, kRecheckShare, win::OPEN_EXISTING,
                                   win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (!reopened.ok()) {
    return Wrap(Win32Error(reopened.error), "reopen credentials path for identity check");
  }
  win::UniqueHandle now(reopened.value);
  auto named = InspectCredentialFileHandle(now.get());
  if (!named.ok()) return Wrap(named.error(), "recheck credentials path");
  if (*named != identity) {
    return MakeError(kCredentialsFileChanged,
                     "credentials path no longer names the validated file");
  }
  return {};
}

Error MarkFileForDeletion(win::HANDLE file) {
  win::DWORD code = win::SetFileInformationByHandle(file, win::FileDispositionInfo,
                                                    win::FILE_DISPOSITION_INFO{.DeleteFile = true});
  if (code) return Wrap(Win32Error(code), "delete consumed credentials file");
  return {};
}

Result<std::size_t> ReadDeleteCredentialsFile(std::string_view path, std::span<char> buffer,
                                              const CredentialsSeams& seams) {
  // Lives to the end of the function, so the folders stay held through the deletion and the lookup
  // after it.
  auto folders = LockCredentialParentChain(path);
  if (!folders.ok()) return folders.error();
  auto opened = win::CreateFileW(path, kFileAccess, kFileShare, win::OPEN_EXISTING,
                                 win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (!opened.ok()) return Win32Error(opened.error);
  if (opened.value == win::INVALID_HANDLE_VALUE) return MakeError("open credentials file");
  win::UniqueHandle file(opened.value);
  Call(seams.after_open);

  auto identity = InspectCredentialFileHandle(file.get());
  if (!identity.ok()) return identity.error();
  if (Error err = RequireCanonicalCredentialACL(file.get(), "credentials file",
                                                kCredentialFileEntryFlags)) {
    return err;
  }

  // Armed before the read, so that even partly read bytes are wiped on each early return below; it
  // is dismissed only once the deletion is confirmed.
  ScopedWipe wipe_on_failure(buffer);
  auto n = ReadAll(file.get(), buffer);
  if (!n.ok()) return n.error();
  Call(seams.after_read);
  if (Error err = RecheckCredentialPath(path, file.get(), *identity)) return err;
  if (Error err = MarkFileForDeletion(file.get())) return err;
  // Closed here and not left to the destructor, because the deletion takes effect at the close,
  // and its error must be seen before VerifyDeleted looks at the path.
  if (win::DWORD code = file.Close()) {
    return Wrap(Win32Error(code), "close consumed credentials file");
  }
  if (Error err = VerifyDeleted(path)) return err;
  wipe_on_failure.Dismiss();
  return *n;
}

}  // namespace vx::cmd
