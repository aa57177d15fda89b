/*
 * Turns a fixed SDDL text into a security descriptor, takes its DACL and sets that on a file or
 * folder by name, stopping at the first Windows error.
 */
#include "api/admin_only_acl.h"

#include "win/errors.h"
#include "win/security.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::api {

Error ApplyAdminOnlyAcl(std::string_view path) {
  auto sd = win::ConvertStringSecurityDescriptorToSecurityDescriptorW(winprivate::kAdminSystemSddl);
  if (!sd.ok()) return Win32Error(sd.error);
  auto dacl = win::GetSecurityDescriptorDacl(sd.value);
  if (!dacl.ok()) return Win32Error(dacl.error);
  // On Windows a null DACL grants everyone full access, so it must end here as an error.
  if (!dacl.value.present || dacl.value.dacl == nullptr) {
    return Win32Error(win::ERROR_OBJECT_NOT_FOUND);
  }
  win::DWORD code = win::SetNamedSecurityInfoW(
      path, win::SE_FILE_OBJECT,
      win::DACL_SECURITY_INFORMATION | win::PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
      dacl.value.dacl, nullptr);
  if (code != 0) return Win32Error(code);
  return {};
}

}  // namespace vx::api
