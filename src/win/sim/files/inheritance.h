// How a folder's list passes on to what it holds. Pure.
#pragma once

#include <vector>

#include "win/security.h"
#include "win/sim/security/token_state.h"

namespace vx::win::sim {

// GA/GR/GW/GX replaced by the file rights they stand for.
DWORD MapGenericFileRights(DWORD mask);

// The entries `parent` passes on to a child (marked INHERITED_ACE): object
// entries to files, container entries to folders, OI-only entries to
// folders as inherit-only, NP stopping after one level, CREATOR OWNER and
// CREATOR GROUP replaced by the child's, generic rights mapped where the
// entry takes effect (an entry that must both take effect and pass on is
// split in two, as Windows does).
std::vector<Ace> InheritedEntries(const Acl& parent, bool child_is_folder, const Sid& child_owner,
                                  const Sid& child_group);

// The token's default list: what a new object gets when its parent passes
// nothing on.
Acl DefaultDacl(const Token& token);

// A child's descriptor with the given owner and group: the parent's
// inheritable entries, or `fallback` when the parent passes nothing on.
SecurityDescriptor ChildSecurity(const SecurityDescriptor& parent, bool is_folder, const Sid& owner,
                                 const Sid& group, const Acl& fallback);

// A new object's descriptor: the token's default owner and primary group,
// and the parent's inheritable entries or else the default list.
SecurityDescriptor NewObjectSecurity(const SecurityDescriptor& parent, bool is_folder,
                                     const Token& token);

// Keeps `child`'s explicit entries and takes the inherited ones anew from
// `parent`, after them. A protected child (or one without a list) is left
// as it is; returns whether anything changed.
bool Reinherit(SecurityDescriptor* child, const SecurityDescriptor& parent, bool is_folder);

}  // namespace vx::win::sim
