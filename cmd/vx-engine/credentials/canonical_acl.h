// The only protection a credentials file and its folder may carry: owned
// by SYSTEM or Administrators, and a protected list of exactly two allow
// entries with full access (0x001F01FF), one for each of them, in either
// order. On the file the entries carry no flags; on its folder exactly
// OBJECT_INHERIT_ACE and CONTAINER_INHERIT_ACE. So nobody else can have
// written the file, or replaced it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "win/security.h"
#include "win/types.h"

namespace vx::cmd {

inline constexpr std::uint8_t kCredentialFileEntryFlags = 0;
inline constexpr std::uint8_t kCredentialFolderEntryFlags =
    win::OBJECT_INHERIT_ACE | win::CONTAINER_INHERIT_ACE;

// Each check's message names the object by `label`: "<label> must have a
// restrictive security descriptor" (none), "... DACL must be protected
// from inheritance", "... DACL must contain only SYSTEM and Administrators
// full-control entries" (no list, a NULL one, or not two entries), "...
// must have a trusted owner", "... is owned by an ordinary principal",
// "... DACL contains a non-canonical ACE type", "... DACL contains a
// non-canonical access entry" (flags or mask), "... DACL grants access to
// an ordinary principal", "... DACL must grant full control exactly once
// to SYSTEM and Administrators".
Error ValidateCanonicalCredentialSecurityDescriptor(const win::SecurityDescriptor* sd,
                                                    std::string_view label,
                                                    std::uint8_t entry_flags);

// The owner and list of the object open as `handle`, validated; a failed
// read is "read <label> ACL: <cause>".
Error RequireCanonicalCredentialACL(win::HANDLE handle, std::string_view label,
                                    std::uint8_t entry_flags);

}  // namespace vx::cmd
