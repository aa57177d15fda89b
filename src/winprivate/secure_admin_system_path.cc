#include "winprivate/secure_admin_system_path.h"

#include "base/result.h"
#include "base/strcat.h"
#include "base/wide_string.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/security.h"
#include "winprivate/token_privilege.h"

namespace vx::winprivate {
namespace {

constexpr win::DWORD kShareAll =
    win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
// Backup semantics open folders too; the reparse flag opens a link itself
// rather than what it points at.
constexpr win::DWORD kMetadataFlags =
    win::FILE_FLAG_BACKUP_SEMANTICS | win::FILE_FLAG_OPEN_REPARSE_POINT;

Error ReparsePointError() { return MakeError("private path is a reparse point"); }

Result<win::UniqueHandle> OpenMetadataHandle(std::string_view path) {
  auto open = [&] {
    return win::CreateFileW(path, 0, kShareAll, win::OPEN_EXISTING, kMetadataFlags);
  };
  auto first = open();
  if (first.ok()) return win::UniqueHandle(first.value);
  if (first.error != win::ERROR_ACCESS_DENIED) return Win32Error(first.error);

  // A list that shuts out the Administrators still yields to the backup
  // privilege.
  win::UniqueHandle handle;
  Error err = WithTokenPrivilege("SeBackupPrivilege", [&]() -> Error {
    auto second = open();
    if (!second.ok()) return Win32Error(second.error);
    handle = win::UniqueHandle(second.value);
    return {};
  });
  if (err) return err;
  return handle;
}

Error ValidateTarget(std::string_view path) {
  if (Error err = CheckWideString(path)) return err;
  auto attrs = win::GetFileAttributesW(path);
  if (!attrs.ok()) return Win32Error(attrs.error);
  if (attrs.value & win::FILE_ATTRIBUTE_REPARSE_POINT) return ReparsePointError();

  auto handle = OpenMetadataHandle(path);
  if (!handle.ok()) return Wrap(handle.error(), "open private path metadata");
  auto info = win::GetFileInformationByHandle(handle->get());
  if (!info.ok()) return Wrap(Win32Error(info.error), "read private path metadata");

  // Checked again on the opened object: the path may have been swapped for
  // a link after the attribute read.
  if (info.value.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT) return ReparsePointError();
  if (info.value.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) return {};
  if (info.value.nNumberOfLinks != 1) {
    return MakeError(StrCat("private file has ", info.value.nNumberOfLinks, " hard links"));
  }
  return {};
}

Result<win::Acl> AdminSystemDacl() {
  auto sd = win::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminSystemSddl);
  if (!sd.ok()) return Wrap(Win32Error(sd.error), "parse private path SDDL");
  auto dacl = win::GetSecurityDescriptorDacl(sd.value);
  if (!dacl.ok()) return Wrap(Win32Error(dacl.error), "private path SDDL DACL");
  if (!dacl.value.present || dacl.value.dacl == nullptr) {
    return Wrap(Win32Error(win::ERROR_OBJECT_NOT_FOUND), "private path SDDL DACL");
  }
  return *dacl.value.dacl;
}

win::DWORD SetProtectedDacl(std::string_view path, const win::Acl& dacl) {
  return win::SetNamedSecurityInfoW(
      path, win::SE_FILE_OBJECT,
      win::DACL_SECURITY_INFORMATION | win::PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
      &dacl, nullptr);
}

Error TakeOwnershipAsAdministrators(std::string_view path, const win::Sid& admins) {
  win::DWORD code =
      win::SetNamedSecurityInfoW(path, win::SE_FILE_OBJECT, win::OWNER_SECURITY_INFORMATION,
                                 &admins, nullptr, nullptr, nullptr);
  if (code) return Wrap(Win32Error(code), "set owner to Administrators");
  return {};
}

Result<win::Sid> AdministratorsSid() {
  auto admins = win::CreateWellKnownSid(win::WinBuiltinAdministratorsSid);
  if (!admins.ok()) return Wrap(Win32Error(admins.error), "create Administrators SID");
  return admins.value;
}

}  // namespace

Error SecureAdminSystemPath(std::string_view path) {
  if (!winpath::IsAbs(path)) return MakeError("private path must be absolute");
  if (Error err = ValidateTarget(path)) return err;
  auto dacl = AdminSystemDacl();
  if (!dacl.ok()) return dacl.error();
  auto admins = AdministratorsSid();
  if (!admins.ok()) return admins.error();

  win::DWORD code = SetProtectedDacl(path, *dacl);
  if (code == 0) {
    // An owner keeps the right to rewrite the list, so an object left owned
    // by someone else would not stay private; the list just written lets
    // the Administrators take it.
    return TakeOwnershipAsAdministrators(path, *admins);
  }
  if (code != win::ERROR_ACCESS_DENIED) return Wrap(Win32Error(code), "set protected DACL");

  // An earlier owner locked the Administrators out: as owners they may
  // write the list again.
  Error repaired = WithTokenPrivilege("SeTakeOwnershipPrivilege",
                                      [&] { return TakeOwnershipAsAdministrators(path, *admins); });
  if (repaired) return Wrap(repaired, "repair inaccessible private path owner");
  if (win::DWORD again = SetProtectedDacl(path, *dacl)) {
    return Wrap(Win32Error(again), "set protected DACL after owner repair");
  }
  return {};
}

}  // namespace vx::winprivate
