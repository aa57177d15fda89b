// Security descriptors of files: SDDL, access lists, owners, well-known SIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace vx::win {

// A security identifier in its string form ("S-1-5-32-544").
struct Sid {
  std::string value;
  friend bool operator==(const Sid&, const Sid&) = default;
};

inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;

inline constexpr std::uint8_t OBJECT_INHERIT_ACE = 0x01;
inline constexpr std::uint8_t CONTAINER_INHERIT_ACE = 0x02;
inline constexpr std::uint8_t NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr std::uint8_t INHERIT_ONLY_ACE = 0x08;
inline constexpr std::uint8_t INHERITED_ACE = 0x10;

struct Ace {
  std::uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
  std::uint8_t flags = 0;
  DWORD mask = 0;
  Sid sid;
  friend bool operator==(const Ace&, const Ace&) = default;
};

struct Acl {
  std::vector<Ace> aces;
  friend bool operator==(const Acl&, const Acl&) = default;
};

// SECURITY_DESCRIPTOR_CONTROL bits.
inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr std::uint16_t SE_DACL_AUTO_INHERITED = 0x0400;
inline constexpr std::uint16_t SE_DACL_PROTECTED = 0x1000;

struct SecurityDescriptor {
  std::optional<Sid> owner;
  std::optional<Sid> group;
  std::uint16_t control = 0;
  // Meaningful when SE_DACL_PRESENT is set; absent there means a NULL DACL
  // (everyone has full access).
  std::optional<Acl> dacl;
};

using SE_OBJECT_TYPE = DWORD;
inline constexpr SE_OBJECT_TYPE SE_FILE_OBJECT = 1;

using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
inline constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x00000008;
inline constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;

using WELL_KNOWN_SID_TYPE = DWORD;
inline constexpr WELL_KNOWN_SID_TYPE WinWorldSid = 1;
inline constexpr WELL_KNOWN_SID_TYPE WinCreatorOwnerSid = 3;
inline constexpr WELL_KNOWN_SID_TYPE WinAuthenticatedUserSid = 17;
inline constexpr WELL_KNOWN_SID_TYPE WinLocalSystemSid = 22;
inline constexpr WELL_KNOWN_SID_TYPE WinBuiltinAdministratorsSid = 26;
inline constexpr WELL_KNOWN_SID_TYPE WinBuiltinUsersSid = 27;

// SDDL revision 1. Bad text gives ERROR_INVALID_PARAMETER (or
// ERROR_INVALID_SID / ERROR_INVALID_ACL for a bad part).
WinResult<SecurityDescriptor> ConvertStringSecurityDescriptorToSecurityDescriptorW(
    std::string_view sddl);
// The parts named by `info`, in Windows' own SDDL spelling.
WinResult<std::string> ConvertSecurityDescriptorToStringSecurityDescriptorW(
    const SecurityDescriptor& sd, SECURITY_INFORMATION info);

struct DaclInfo {
  bool present = false;
  bool defaulted = false;
  const Acl* dacl = nullptr;  // null with present: a NULL DACL
};
WinResult<DaclInfo> GetSecurityDescriptorDacl(const SecurityDescriptor& sd);

// Sets the parts `info` names and leaves the others as they are. As on
// Windows, a null `dacl` with DACL_SECURITY_INFORMATION sets a NULL DACL
// (everyone gets full access; SDDL "D:NO_ACCESS_CONTROL"), and a null
// owner or group with its flag is ERROR_INVALID_PARAMETER (a part set
// needs its SID). SACL_SECURITY_INFORMATION needs SeSecurityPrivilege;
// audit lists are not kept. Access is checked against the calling process
// token: WRITE_DAC for the list, WRITE_OWNER or SeTakeOwnershipPrivilege
// (to a SID of the token) or SeRestorePrivilege for the owner.
DWORD SetNamedSecurityInfoW(std::string_view object_name, SE_OBJECT_TYPE type,
                            SECURITY_INFORMATION info, const Sid* owner, const Sid* group,
                            const Acl* dacl, const Acl* sacl);
WinResult<SecurityDescriptor> GetNamedSecurityInfoW(std::string_view object_name,
                                                    SE_OBJECT_TYPE type, SECURITY_INFORMATION info);

// The parts `info` names of the object open as `handle` (a file or
// folder), wherever its name is now: owner, group, and with the DACL its
// control flags, each entry's type, flags and mask as stored. The handle
// needs READ_CONTROL for those (ERROR_ACCESS_DENIED otherwise), and
// ACCESS_SYSTEM_SECURITY for the audit list, which is not kept.
WinResult<SecurityDescriptor> GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type,
                                              SECURITY_INFORMATION info);

WinResult<Sid> CreateWellKnownSid(WELL_KNOWN_SID_TYPE type);

}  // namespace vx::win
