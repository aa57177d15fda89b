// Whether a token gets the rights it asks for on an object. Pure.
#pragma once

#include "win/security.h"
#include "win/sim/security/token_state.h"

namespace vx::win::sim {

inline constexpr DWORD ACCESS_SYSTEM_SECURITY = 0x01000000;
// Folder rights, under their folder names (same bits as the file rights).
inline constexpr DWORD FILE_ADD_FILE = 0x0002;
inline constexpr DWORD FILE_ADD_SUBDIRECTORY = 0x0004;
inline constexpr DWORD FILE_TRAVERSE = 0x0020;
inline constexpr DWORD FILE_DELETE_CHILD = 0x0040;

// The owner (or a member of an owning group the token holds enabled).
bool IsOwner(const SecurityDescriptor& sd, const Token& token);

// Rights enabled privileges grant whatever the list says: WRITE_OWNER with
// SeTakeOwnershipPrivilege; with backup intent, read rights with
// SeBackupPrivilege and write rights with SeRestorePrivilege.
DWORD PrivilegeRights(const Token& token, bool backup_intent);

// Every right of `desired` (generic rights mapped to file rights) must be
// granted: by a privilege, by ownership (READ_CONTROL and WRITE_DAC, unless
// the list names OWNER RIGHTS), or by allow entries met before a deny entry
// that names one of the rights still missing. No list at all, or a NULL
// list, grants everything.
bool AccessCheck(const SecurityDescriptor& sd, const Token& token, DWORD desired,
                 bool backup_intent);

}  // namespace vx::win::sim
