// Security descriptors of files. SetNamedSecurityInfoW and
// GetNamedSecurityInfoW open the object with backup intent, as Windows
// does, so enabled backup and restore privileges count; GetSecurityInfo
// reads through a handle, which holds its rights already.
#include "win/security.h"

#include <sys/stat.h>

#include <string>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/files/access_check.h"
#include "win/sim/files/delete_pending.h"
#include "win/sim/files/file_object.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/sddl.h"
#include "win/sim/security/sids.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

// The object a named call acts on: a link stands for its target.
WinResult<sim::ResolvedPath> ResolveObject(const sim::Session& call, std::string_view name) {
  auto rp = sim::ResolvePath(call.machine(), name);
  if (!rp.ok()) return rp;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return {{}, err};
  struct stat target {};
  if (!rp.value.exists || (rp.value.is_link() && ::stat(rp.value.host.c_str(), &target) != 0)) {
    return {{}, ERROR_FILE_NOT_FOUND};
  }
  return rp;
}

// The new list from the caller's entries: protected, they all become
// explicit; otherwise entries marked inherited are dropped and the parent's
// are taken anew after the explicit ones.
Acl NewList(const Acl& given, bool is_protected, const sim::ResolvedPath& rp,
            const SecurityDescriptor& sd, bool is_folder) {
  Acl out;
  for (const Ace& a : given.aces) {
    if (!is_protected && (a.flags & INHERITED_ACE)) continue;
    Ace explicit_ace = a;
    explicit_ace.flags &= static_cast<std::uint8_t>(~INHERITED_ACE);
    out.aces.push_back(std::move(explicit_ace));
  }
  if (is_protected || rp.is_root()) return out;
  auto parent = sim::ReadParentSecurity(rp);
  if (!parent.ok() || !(parent.value.control & SE_DACL_PRESENT) || !parent.value.dacl) return out;
  for (Ace& a : sim::InheritedEntries(*parent.value.dacl, is_folder,
                                      sd.owner.value_or(Sid{sim::kSidAdministrators}),
                                      sd.group.value_or(Sid{sim::kSidLocalSystem}))) {
    out.aces.push_back(std::move(a));
  }
  return out;
}

constexpr SECURITY_INFORMATION kReadableParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// What a query for `info` hands back of `sd`.
SecurityDescriptor Parts(const SecurityDescriptor& sd, SECURITY_INFORMATION info) {
  SecurityDescriptor out;
  if (info & OWNER_SECURITY_INFORMATION) out.owner = sd.owner;
  if (info & GROUP_SECURITY_INFORMATION) out.group = sd.group;
  if (info & DACL_SECURITY_INFORMATION) {
    out.control = sd.control;
    out.dacl = sd.dacl;
  }
  return out;
}

}  // namespace

WinResult<SecurityDescriptor> ConvertStringSecurityDescriptorToSecurityDescriptorW(
    std::string_view sddl) {
  sim::Session call = sim::BeginCall("ConvertStringSecurityDescriptorToSecurityDescriptorW", sddl);
  if (call.error()) return {{}, call.error()};
  return sim::ParseSddl(sddl);
}

WinResult<std::string> ConvertSecurityDescriptorToStringSecurityDescriptorW(
    const SecurityDescriptor& sd, SECURITY_INFORMATION info) {
  sim::Session call = sim::BeginCall("ConvertSecurityDescriptorToStringSecurityDescriptorW", "");
  if (call.error()) return {{}, call.error()};
  return {sim::FormatSddl(sd, info), 0};
}

WinResult<DaclInfo> GetSecurityDescriptorDacl(const SecurityDescriptor& sd) {
  sim::Session call = sim::BeginCall("GetSecurityDescriptorDacl", "");
  if (call.error()) return {{}, call.error()};
  DaclInfo info;
  info.present = sd.control & SE_DACL_PRESENT;
  info.defaulted = sd.control & sim::SE_DACL_DEFAULTED;
  info.dacl = info.present && sd.dacl ? &*sd.dacl : nullptr;
  return {info, 0};
}

DWORD SetNamedSecurityInfoW(std::string_view object_name, SE_OBJECT_TYPE type,
                            SECURITY_INFORMATION info, const Sid* owner, const Sid* group,
                            const Acl* dacl, const Acl* sacl) {
  sim::Session call = sim::BeginCall("SetNamedSecurityInfoW", object_name);
  if (call.error()) return call.error();
  if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  if ((info & PROTECTED_DACL_SECURITY_INFORMATION) &&
      (info & UNPROTECTED_DACL_SECURITY_INFORMATION)) {
    return ERROR_INVALID_PARAMETER;
  }
  bool set_owner = info & OWNER_SECURITY_INFORMATION;
  bool set_group = info & GROUP_SECURITY_INFORMATION;
  bool set_dacl = info & DACL_SECURITY_INFORMATION;
  // An owner or group is set from its SID; there is no "no owner".
  if ((set_owner && owner == nullptr) || (set_group && group == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  // Audit lists are not modelled; asking to set one still needs the
  // privilege, whatever list is given.
  (void)sacl;
  const sim::Token& token = sim::ProcessToken(call.machine());
  if ((info & SACL_SECURITY_INFORMATION) && !token.Enabled("SeSecurityPrivilege")) {
    return ERROR_PRIVILEGE_NOT_HELD;
  }

  auto rp = ResolveObject(call, object_name);
  if (!rp.ok()) return rp.error;
  auto stored = sim::ReadStoredSecurity(rp.value.host);
  if (!stored.ok()) return stored.error;
  auto sd =
      stored.value ? WinResult<SecurityDescriptor>{*stored.value, 0} : sim::ReadSecurity(rp.value);
  if (!sd.ok()) return sd.error;
  DWORD need = (set_owner || set_group ? WRITE_OWNER : 0) | (set_dacl ? WRITE_DAC : 0);
  if (!sim::AccessCheck(sd.value, token, need, true)) return ERROR_ACCESS_DENIED;
  if (set_owner && !token.MayOwn(owner->value) && !token.Enabled("SeRestorePrivilege")) {
    return ERROR_INVALID_OWNER;
  }

  SecurityDescriptor next = sd.value;
  if (set_owner) next.owner = *owner;
  if (set_group) next.group = *group;
  // A link is set as its target.
  bool is_folder =
      rp.value.is_link() ? sim::IsHostFolder(rp.value.host) : S_ISDIR(rp.value.lst.st_mode);
  if (set_dacl) {
    bool is_protected =
        (info & PROTECTED_DACL_SECURITY_INFORMATION) ||
        (!(info & UNPROTECTED_DACL_SECURITY_INFORMATION) && (sd.value.control & SE_DACL_PROTECTED));
    // No list at all is a NULL DACL, which holds no entries, inherited
    // ones included.
    if (dacl == nullptr) {
      next.dacl.reset();
    } else {
      next.dacl = NewList(*dacl, is_protected, rp.value, next, is_folder);
    }
    next.control |= SE_DACL_PRESENT;
    if (is_protected) {
      next.control |= SE_DACL_PROTECTED;
    } else {
      next.control &= static_cast<std::uint16_t>(~SE_DACL_PROTECTED);
    }
  }
  // A descriptor set again as it stands is left unwritten: a rewrite may
  // cost the host a new attribute block and the old one's release to the
  // disk. One that only read as inherited is stored now.
  bool unchanged = stored.value && sim::FormatSddl(*stored.value, sim::kAllParts) ==
                                       sim::FormatSddl(next, sim::kAllParts);
  if (!unchanged) {
    if (DWORD err = sim::WriteSecurity(rp.value.host, next)) return err;
  }
  if (set_dacl && is_folder) return sim::PropagateInheritance(rp.value.host, next);
  return 0;
}

WinResult<SecurityDescriptor> GetNamedSecurityInfoW(std::string_view object_name,
                                                    SE_OBJECT_TYPE type,
                                                    SECURITY_INFORMATION info) {
  sim::Session call = sim::BeginCall("GetNamedSecurityInfoW", object_name);
  if (call.error()) return {{}, call.error()};
  if (type != SE_FILE_OBJECT) return {{}, ERROR_INVALID_PARAMETER};
  const sim::Token& token = sim::ProcessToken(call.machine());
  if ((info & SACL_SECURITY_INFORMATION) && !token.Enabled("SeSecurityPrivilege")) {
    return {{}, ERROR_PRIVILEGE_NOT_HELD};
  }
  auto rp = ResolveObject(call, object_name);
  if (!rp.ok()) return {{}, rp.error};
  auto sd = sim::ReadSecurity(rp.value);
  if (!sd.ok()) return sd;
  DWORD need = (info & kReadableParts) ? READ_CONTROL : 0;
  if (!sim::AccessCheck(sd.value, token, need, true)) return {{}, ERROR_ACCESS_DENIED};
  return {Parts(sd.value, info), 0};
}

WinResult<SecurityDescriptor> GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                                              SECURITY_INFORMATION info) {
  auto object = sim::FindHandleAs<sim::FileObject>(handle);
  sim::Session call = sim::BeginCall("GetSecurityInfo", sim::FaultArgumentOf(object));
  if (call.error()) return {{}, call.error()};
  if (!object) return {{}, ERROR_INVALID_HANDLE};
  if (type != SE_FILE_OBJECT) return {{}, ERROR_INVALID_PARAMETER};
  // The handle was granted its rights when it was opened.
  DWORD need = ((info & kReadableParts) ? READ_CONTROL : 0) |
               ((info & SACL_SECURITY_INFORMATION) ? sim::ACCESS_SYSTEM_SECURITY : 0);
  if ((object->access & need) != need) return {{}, ERROR_ACCESS_DENIED};
  // A link reads as what it leads to, as the machine keeps no descriptor
  // of its own for one.
  auto sd = object->is_link
                ? sim::ReadSecurity(object->root_host, object->host)
                : sim::ReadOpenSecurity(object->fd.get(), object->root_host, object->host);
  if (!sd.ok()) return sd;
  return {Parts(sd.value, info), 0};
}

WinResult<Sid> CreateWellKnownSid(WELL_KNOWN_SID_TYPE type) {
  sim::Session call = sim::BeginCall("CreateWellKnownSid", std::to_string(type));
  if (call.error()) return {{}, call.error()};
  switch (type) {
    case WinWorldSid:
      return {Sid{sim::kSidEveryone}, 0};
    case WinCreatorOwnerSid:
      return {Sid{sim::kSidCreatorOwner}, 0};
    case WinAuthenticatedUserSid:
      return {Sid{sim::kSidAuthenticatedUsers}, 0};
    case WinLocalSystemSid:
      return {Sid{sim::kSidLocalSystem}, 0};
    case WinBuiltinAdministratorsSid:
      return {Sid{sim::kSidAdministrators}, 0};
    case WinBuiltinUsersSid:
      return {Sid{sim::kSidUsers}, 0};
    default:
      return {{}, ERROR_INVALID_PARAMETER};
  }
}

}  // namespace vx::win
