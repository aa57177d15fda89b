/*
 * Checks the owner and access list of a file or folder against one exact shape and refuses
 * anything else. RequireCanonicalCredentialACL reads the descriptor through an open handle, so the
 * verdict concerns the object held and not whatever its path names by then, and hands it to the
 * validator. The validator goes from the list's structure to the owner and then to each entry, and
 * the first mismatch decides the error.
 */
#include "vx-engine/credentials/canonical_acl.h"

#include <string>

#include "base/strcat.h"
#include "vx-engine/credentials/credentials_errors.h"
#include "win/files.h"

namespace vx::cmd {
namespace {

Error Refused(std::string_view label, std::string_view what) {
  return MakeError(kCredentialsACLRefused, StrCat(label, " ", what));
}

}  // namespace

Error ValidateCanonicalCredentialSecurityDescriptor(const win::SecurityDescriptor* sd,
                                                    std::string_view label,
                                                    std::uint8_t entry_flags) {
  if (sd == nullptr) return Refused(label, "must have a restrictive security descriptor");
  if (!(sd->control & win::SE_DACL_PROTECTED)) {
    return Refused(label, "DACL must be protected from inheritance");
  }
  // A DACL that is present but NULL grants everyone full access, so it is refused along with an
  // absent one.
  if (!(sd->control & win::SE_DACL_PRESENT) || !sd->dacl || sd->dacl->aces.size() != 2) {
    return Refused(label, "DACL must contain only SYSTEM and Administrators full-control entries");
  }
  auto system = win::CreateWellKnownSid(win::WinLocalSystemSid);
  if (!system.ok()) return Win32Error(system.error);
  auto admins = win::CreateWellKnownSid(win::WinBuiltinAdministratorsSid);
  if (!admins.ok()) return Win32Error(admins.error);

  if (!sd->owner) return Refused(label, "must have a trusted owner");
  if (*sd->owner != system.value && *sd->owner != admins.value) {
    return Refused(label, "is owned by an ordinary principal");
  }
  int system_entries = 0;
  int admin_entries = 0;
  for (const win::Ace& ace : sd->dacl->aces) {
    if (ace.type != win::ACCESS_ALLOWED_ACE_TYPE) {
      return Refused(label, "DACL contains a non-canonical ACE type");
    }
    // Equality and not a bit test: an extra flag, such as the inherited mark, or a narrower mask
    // is refused too.
    if (ace.flags != entry_flags || ace.mask != win::FILE_ALL_ACCESS) {
      return Refused(label, "DACL contains a non-canonical access entry");
    }
    if (ace.sid == system.value) {
      ++system_entries;
    } else if (ace.sid == admins.value) {
      ++admin_entries;
    } else {
      return Refused(label, "DACL grants access to an ordinary principal");
    }
  }
  // Two entries for SYSTEM pass every check in the loop and give the counts 2 and 0; only this
  // test catches them.
  if (system_entries != 1 || admin_entries != 1) {
    return Refused(label, "DACL must grant full control exactly once to SYSTEM and Administrators");
  }
  return {};
}

Error RequireCanonicalCredentialACL(win::HANDLE handle, std::string_view label,
                                    std::uint8_t entry_flags) {
  auto sd = win::GetSecurityInfo(handle, win::SE_FILE_OBJECT,
                                 win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION);
  if (!sd.ok()) return Wrap(Win32Error(sd.error), StrCat("read ", label, " ACL"));
  return ValidateCanonicalCredentialSecurityDescriptor(&sd.value, label, entry_flags);
}

}  // namespace vx::cmd
