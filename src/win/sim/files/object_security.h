// Where file descriptors live: the SDDL text in the extended attribute
// "user.vx.sd" of the host object. So a descriptor moves with a rename, is
// shared by hard links and vanishes with the object. Host links cannot
// carry user attributes: a link reads as its target (a dangling one as
// what its folder passes on).
//
// An object without the attribute (made on the host by hand, or a share
// folder a test made) reads as owned by Administrators with what its parent
// passes on; a root without one reads as kDriveRootSddl.
#pragma once

#include <optional>
#include <string>

#include "win/security.h"
#include "win/sim/core/path_resolver.h"

namespace vx::win::sim {

inline constexpr const char* kSecurityAttribute = "user.vx.sd";
// What a fresh Windows gives a drive's root.
inline constexpr const char* kDriveRootSddl =
    "O:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The descriptor of host object `host`, at or below `root_host`.
WinResult<SecurityDescriptor> ReadSecurity(const std::string& root_host, const std::string& host);
inline WinResult<SecurityDescriptor> ReadSecurity(const ResolvedPath& rp) {
  return ReadSecurity(rp.root_host, rp.host);
}
// The descriptor of the folder holding `rp` (which must not be a root).
inline WinResult<SecurityDescriptor> ReadParentSecurity(const ResolvedPath& rp) {
  return ReadSecurity(rp.root_host, rp.parent_host);
}

// The descriptor stored on host object `host`; nullopt when it holds none
// (it reads as what its folder passes on).
WinResult<std::optional<SecurityDescriptor>> ReadStoredSecurity(const std::string& host);

// The descriptor of the object open as host descriptor `fd` (not a link's
// O_PATH one), wherever its name is now; one that holds none reads as what
// the folder of `host`, where it was opened, passes on.
WinResult<SecurityDescriptor> ReadOpenSecurity(int fd, const std::string& root_host,
                                               const std::string& host);

DWORD WriteSecurity(const std::string& host, const SecurityDescriptor& sd);

// Stores the descriptor an object reads as on the object itself, so that
// it stays what it is after a move or through a new hard link.
DWORD PinSecurity(const std::string& root_host, const std::string& host);

// After a folder's list changed: its unprotected files and folders, all the
// way down, take their inherited entries anew. Links are not followed, and
// the walk does not go below a folder whose own list stays as it was.
DWORD PropagateInheritance(const std::string& folder_host, const SecurityDescriptor& folder_sd);

}  // namespace vx::win::sim
